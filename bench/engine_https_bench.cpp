// The download engine end to end over HTTPS against a distant-looking kelda-sample-service: an abs-only
// expression task at --latency 0, 20 and 100 ms, with connections kept open between requests and with one
// connection (and TLS handshake) per request as before. Prints documents per second and the ratio; one run
// each.
//
//   build/bench/kelda_bench_engine_https [DOCUMENTS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"
#include "support/test_certificates.h"

namespace {

using Clock = std::chrono::steady_clock;

// Documents per second of one run, or a negative number when the task did not complete.
double RunTask(const kelda::test::TestCertificates& certificates, int latencyMs, bool reuse, int documents) {
  using namespace kelda;
  using namespace kelda::test;
  Sandbox box;
  SampleService service({"--tls", certificates.serverCert.string(), certificates.serverKey.string(),
                         "--latency", std::to_string(latencyMs)});
  Settings base;
  base.tlsCaFile = certificates.caCert.string();
  base.reuseConnections = reuse;
  ExecutorWorld world(box, service.baseUrl(), base);
  auto task = world.makeTask(1, "bench", "sample=" + std::to_string(documents), documents, kContentAbs);
  const auto start = Clock::now();
  world.run(task);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (task->iDownStatus != kTaskCompleted) {
    std::fprintf(stderr, "task did not complete: %s\n", task->strMsg.get().c_str());
    return -1;
  }
  return documents / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
  kelda::test::Sandbox box;
  const auto certificates = kelda::test::makeTestCertificates(box.path("tls"));
  std::printf("abs-only task of %d documents over HTTPS\n", documents);
  for (int latency : {0, 20, 100}) {
    const double kept = RunTask(certificates, latency, true, documents);
    const double single = RunTask(certificates, latency, false, documents);
    if (kept < 0 || single < 0) return 1;
    std::printf(
        "latency %3d ms: kept connections %8.0f documents/s, one per request %8.0f documents/s, ratio %.2f\n",
        latency, kept, single, kept / single);
    std::fflush(stdout);
  }
  return 0;
}
