// The transport against the sample service as a distant peer would be met: over HTTPS with a private
// authority, and with connections kept open between requests, counted by the service itself.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <thread>
#include <vector>

#include "service/http_client.h"
#include "service/network_failure.h"
#include "service/result_codes.h"
#include "support/sample_service.h"
#include "support/sandbox.h"
#include "support/test_certificates.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using test::SampleService;
using test::Sandbox;
using test::TestCertificates;

enum class Scheme { kHttp, kHttps };

Settings SettingsFor(const TestCertificates& certificates, Scheme scheme, bool reuse) {
  Settings settings;
  if (scheme == Scheme::kHttps) settings.tlsCaFile = certificates.caCert.string();
  settings.reuseConnections = reuse;
  return settings;
}

std::vector<std::string> ServiceArgs(const TestCertificates& certificates, Scheme scheme) {
  if (scheme == Scheme::kHttp) return {};
  return {"--tls", certificates.serverCert.string(), certificates.serverKey.string()};
}

// The connections the service has accepted so far. Asked over a connection of its own that is closed
// afterwards, so every call adds exactly one to the count it reads.
int64_t AcceptedConnections(const SampleService& service, const Settings& settings) {
  Settings observer = settings;
  observer.reuseConnections = false;
  HttpTransport transport(observer, Environment{});
  std::string body, err;
  EXPECT_EQ(transport.Pub_Get(service.baseUrl() + "_sample/stats", body, err), 0) << err;
  Json::Value stats;
  EXPECT_TRUE(Json::Reader().parse(body, stats)) << body;
  return stats["connections"].asInt64();
}

// The URL of a package file the service offers, found in its catalogue.
std::string PackageUrl(HttpTransport& transport, const SampleService& service) {
  std::string catalogue, err;
  EXPECT_EQ(transport.Pub_Get(service.baseUrl() + "files/", catalogue, err), 0) << err;
  Json::Value root;
  EXPECT_TRUE(Json::Reader().parse(catalogue, root));
  return root["packages"][0]["zips"][0]["url"].asString();
}

class ConnectionReuseTest : public ::testing::Test {
 protected:
  Sandbox box;
  TestCertificates certificates = test::makeTestCertificates(box.path("tls"));
};

// Every recipe of both clients, done over and over: with reuse each client keeps one connection, without it
// every request opens its own.
TEST_F(ConnectionReuseTest, RequestsOfOneClientShareItsConnection) {
  struct Case {
    const char* name;
    Scheme scheme;
    bool reuse;
  };
  const Case cases[] = {
      {"http, reused", Scheme::kHttp, true},
      {"http, one connection per request", Scheme::kHttp, false},
      {"https, reused", Scheme::kHttps, true},
      {"https, one connection per request", Scheme::kHttps, false},
  };
  constexpr int kRounds = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleService service(ServiceArgs(certificates, c.scheme));
    const Settings settings = SettingsFor(certificates, c.scheme, c.reuse);
    HttpTransport transport(settings, Environment{});
    const int64_t before = AcceptedConnections(service, settings);
    const std::string package = PackageUrl(transport, service);
    ASSERT_FALSE(package.empty());
    ASSERT_EQ(package.rfind(c.scheme == Scheme::kHttps ? "https://" : "http://", 0), 0u) << package;
    int requests = 1;
    for (int round = 0; round < kRounds; ++round) {
      std::string body, err;
      EXPECT_EQ(transport.Pub_Get(service.baseUrl(), body, err), 0) << err;
      EXPECT_EQ(transport.Pub_Post(service.downloadServiceUrl() + "/user/config", "a=1", body, err), 0)
          << err;
      EXPECT_EQ(transport.GetJoined(service.baseUrl(), "files/", body, err), 0) << err;
      ::testing::internal::CaptureStdout();
      const int download = transport.Pub_DownFile(
          {package, "", "", "", nullptr, nullptr, box.path("package.zip").string(), 0}, err);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(download, 0) << err;
      EXPECT_GT(transport.Pub_GetNetFileSize(package, err), 0);
      requests += 5;
    }
    const int64_t made = AcceptedConnections(service, settings) - before - 1;
    // The download service's client and the open API's client each keep theirs.
    EXPECT_EQ(made, c.reuse ? 2 : requests);
  }
}

// Threads of one client that ask at the same time each hold a connection of their own, and give it back
// for the next request; the shared DNS and TLS session caches are locked as libcurl asks.
TEST_F(ConnectionReuseTest, ConcurrentRequestsNeverShareAConnectionAtOnce) {
  SampleService service(ServiceArgs(certificates, Scheme::kHttps));
  const Settings settings = SettingsFor(certificates, Scheme::kHttps, true);
  HttpTransport transport(settings, Environment{});
  const int64_t before = AcceptedConnections(service, settings);
  constexpr int kThreads = 4, kRequests = 10;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        std::string body, err;
        if (transport.GetJoined(service.baseUrl(), "", body, err) != 0 ||
            body.find("kelda-sample-service") == std::string::npos)
          ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  const int64_t made = AcceptedConnections(service, settings) - before - 1;
  EXPECT_GE(made, 1);
  EXPECT_LE(made, kThreads);
}

// Certificate checking stays on for a peer with a private authority: the authority handed over through
// tls.ca_file is accepted, an unrelated one is refused with the transfer error, as is none at all.
TEST_F(ConnectionReuseTest, PrivateAuthorityOnlyThroughTheCaFileSetting) {
  SampleService service(ServiceArgs(certificates, Scheme::kHttps));
  const fs::path unrelated = test::makeUnrelatedAuthority(box.path("other"));
  struct Case {
    const char* name;
    std::string caFile;
    int result;
  };
  const Case cases[] = {
      {"its authority", certificates.caCert.string(), 0},
      {"an unrelated authority", unrelated.string(), CURLE_PEER_FAILED_VERIFICATION},
      {"system trust only", "", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.tlsCaFile = c.caFile;
    HttpTransport transport(settings, Environment{});
    std::string body, err;
    EXPECT_EQ(transport.Pub_Get(service.baseUrl(), body, err), c.result);
    EXPECT_EQ(err, c.result == 0 ? "" : "无法验证 " + HostPortOf(service.baseUrl()) + " 的证书，连接不安全");
    err.clear();
    EXPECT_EQ(transport.GetJoined(service.baseUrl(), "", body, err), c.result);
    // A refused handshake leaves nothing behind that a later request could slip through on.
    EXPECT_EQ(transport.Pub_Get(service.baseUrl(), body, err), c.result);
  }
}

}  // namespace
}  // namespace kelda
