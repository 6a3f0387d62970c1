// Transport speed beside reference points: a 1 GiB download with Pub_DownFile against the curl command line
// on the same file from nginx on loopback, and sequential small JSON requests of both back ends against the
// sample service. Each prints its numbers and ratios from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/environment.h"
#include "platform/settings.h"
#include "service/download_service.h"
#include "service/http_client.h"
#include "service/login_grant.h"
#include "service/open_api.h"
#include "support/nginx_fixture.h"
#include "support/sample_service.h"
#include "support/sandbox.h"
#include "support/test_certificates.h"

namespace kelda {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time on the steady clock, which clock adjustments cannot move, so a rate never comes
// from a jump in wall time.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes whole 1 MiB blocks until at least `bytes` are written, so a size that is not a multiple
// of 1 MiB is rounded up. The generator is seeded with 7, so every run writes the same content.
void writeBigFile(const std::filesystem::path& path, std::size_t bytes) {
  std::vector<char> block(1 << 20);
  std::mt19937 random(7);
  for (auto& c : block) c = static_cast<char>(random());
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    // Block k flips byte k modulo the block size before it is written. For example, the block at
    // written = 2 MiB flips byte 2, on top of the earlier flips.
    block[written / block.size() % block.size()] ^= 1;  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Argument 0: MiB; argument 1: 1 for HTTPS with a throw-away authority that both clients are given.
void BM_DownFileBesideCurl(benchmark::State& state) {
  // MiB to bytes by a shift of 20, so the argument 1024 gives exactly 1 GiB.
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const bool https = state.range(1) != 0;
  test::Sandbox sandbox;
  std::filesystem::create_directories(sandbox.path("www"));
  writeBigFile(sandbox.path("www/big.bin"), bytes);
  // Stays default-constructed for plain HTTP and is filled in only in the HTTPS branch.
  test::NginxServer::Tls tls;
  Settings settings;
  std::vector<std::string> curlArgs = {"curl", "-s", "-o", sandbox.path("curl.bin").string()};
  if (https) {
    // The one throw-away authority goes to the transport's settings and to curl's --cacert, so
    // both clients check the server against the same certificate.
    const auto certificates = test::makeTestCertificates(sandbox.path("tls"));
    tls = {certificates.serverCert, certificates.serverKey};
    settings.tlsCaFile = certificates.caCert.string();
    curlArgs.insert(curlArgs.end(), {"--cacert", settings.tlsCaFile});
  }
  test::NginxServer nginx(sandbox.path("nginx"), sandbox.path("www"), {}, tls);
  const std::string url = nginx.baseUrl() + "big.bin";
  curlArgs.push_back(url);

  // Built only after tlsCaFile has been filled in by the HTTPS branch above.
  HttpTransport transport(settings, Environment{});
  transport.ApplyStartupValues();
  double ownSeconds = 0, curlSeconds = 0;
  // Iterations(1) runs this body once, so each figure comes from a single run.
  for (auto _ : state) {
    _filecurl_tag file;
    file.strUrl = url;
    file.strSavePath = sandbox.path("own.bin").string();
    std::string err;
    auto start = Clock::now();
    // Pub_DownFile is timed first and curl second, on the same URL, and each writes a file of its
    // own in the sandbox.
    if (transport.Pub_DownFile(file, err) != 0) throw std::runtime_error("Pub_DownFile failed: " + err);
    ownSeconds = secondsSince(start);

    start = Clock::now();
    // Curl's time includes starting the process.
    auto curl = test::runProcess(curlArgs);
    curlSeconds = secondsSince(start);
    if (curl.exitCode != 0) throw std::runtime_error("curl failed: " + curl.err);
    // The check runs after both timings, so reading the file size costs neither client any time.
    if (std::filesystem::file_size(sandbox.path("own.bin")) != bytes)
      throw std::runtime_error("short download");
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  state.counters["own_MiB_per_s"] = mib / ownSeconds;
  state.counters["curl_MiB_per_s"] = mib / curlSeconds;
  // Curl time over own time, so a value above 1 means Pub_DownFile was faster. For example, curl 2
  // s and own 4 s give 0.5.
  state.counters["own_vs_curl"] = curlSeconds / ownSeconds;
  std::printf(
      "%.0f MiB over %s: Pub_DownFile %.1f MiB/s, curl %.1f MiB/s, ratio (curl time / own time) %.3f\n", mib,
      https ? "HTTPS" : "HTTP", mib / ownSeconds, mib / curlSeconds, curlSeconds / ownSeconds);
}
// Two cases, 1 GiB over plain HTTP and 512 MiB over HTTPS.
BENCHMARK(BM_DownFileBesideCurl)->Args({1024, 0})->Args({512, 1})->Iterations(1)->Unit(benchmark::kSecond);

void BM_SmallJsonRequests(benchmark::State& state) {
  // Sign-in happens once before the timed loop, so its cost stays out of both rates, and every
  // request reuses the token and open id it yields.
  const int requests = static_cast<int>(state.range(0));
  test::SampleService svc;
  Settings settings;
  HttpTransport transport(settings, Environment{});
  transport.ApplyStartupValues();
  LoginGrant grant(transport, settings);
  _userinfo_tag user;
  std::string err;
  if (grant.Pub_LoginHttps({svc.openApiUrl(), "demo", "demo"}, user, err) != 0)
    throw std::runtime_error("sign-in failed: " + err);
  DownloadService downloadService(transport, settings);
  OpenApi openApi(transport, settings);
  const _baseparam_tag downBase{svc.downloadServiceUrl(), user.strOpenId, user.strAccessToken, "demo"};

  double downPerSecond = 0, openPerSecond = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    // The requests run one after another, each with a fresh result vector, so the rate is the
    // inverse of the mean round trip. For example, 500 requests in 2 s give 250/s.
    for (int i = 0; i < requests; ++i) {
      std::vector<_downkey_tag> counts;
      if (downloadService.Pub_GetUserDownCount(downBase, counts, err) != 0)
        throw std::runtime_error("count request failed: " + err);
    }
    downPerSecond = requests / secondsSince(start);

    // The parameters are built outside the timed span. A `to` of 50 matches the "hit pages of 50"
    // in the printed line.
    _exprpatinfo_tag param;
    param.exp = "sample=5000";
    param.to = 50;
    param.base = {svc.openApiUrl(), user.strOpenId, user.strAccessToken, "demo"};
    start = Clock::now();
    for (int i = 0; i < requests; ++i) {
      _blobpatsinfo_tag page;
      if (openApi.Pub_PatsAbsInfoByBlob(param, page, err) != 0)
        throw std::runtime_error("hit-list request failed: " + err);
    }
    // The same count and the same timing, so the two rates compare directly.
    openPerSecond = requests / secondsSince(start);
  }
  state.counters["download_service_per_s"] = downPerSecond;
  state.counters["open_api_hit_page_per_s"] = openPerSecond;
  std::printf("%d sequential requests: download service %.0f/s, open-API hit pages of 50 %.0f/s\n", requests,
              downPerSecond, openPerSecond);
}
// 500 requests for each back end.
BENCHMARK(BM_SmallJsonRequests)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kelda

BENCHMARK_MAIN();
