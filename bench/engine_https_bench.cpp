// The download engine end to end over HTTPS against a distant-looking kelda-sample-service: an abs-only and
// an all-types expression task at --latency 0, 20 and 100 ms, as the engine runs them (connections kept open,
// transfers, record requests and reports overlapped) and as it did before (one connection and TLS handshake
// per request, one request at a time). Prints documents per second and the ratio; one run each.
//
//   build/bench/kelda_bench_engine_https [ABS_DOCUMENTS] [ALL_TYPES_DOCUMENTS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/task_info.h"
#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"
#include "support/test_certificates.h"

namespace {

using Clock = std::chrono::steady_clock;

// Documents per second of one run, or a negative number when the task did not complete.
double RunTask(const kelda::test::TestCertificates& certificates, int latencyMs, bool today, int documents,
               int content) {
  using namespace kelda;
  using namespace kelda::test;
  Sandbox box;
  SampleService service({"--tls", certificates.serverCert.string(), certificates.serverKey.string(),
                         "--latency", std::to_string(latencyMs)});
  Settings base;
  base.tlsCaFile = certificates.caCert.string();
  base.reuseConnections = today;
  base.transfers = today ? kelda::Settings().transfers : 1;
  ExecutorWorld world(box, service.baseUrl(), base);
  auto task = world.makeTask(1, "bench", "sample=" + std::to_string(documents), documents, content);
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
  const int absDocuments = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int allDocuments = argc > 2 ? std::atoi(argv[2]) : 100;
  kelda::test::Sandbox box;
  const auto certificates = kelda::test::makeTestCertificates(box.path("tls"));
  const struct {
    const char* name;
    int documents;
    int content;
  } tasks[] = {{"abs-only", absDocuments, kelda::kContentAbs},
               {"all-types", allDocuments, kelda::kContentBits}};
  for (const auto& task : tasks) {
    std::printf("%s task of %d documents over HTTPS\n", task.name, task.documents);
    for (int latency : {0, 20, 100}) {
      const double today = RunTask(certificates, latency, true, task.documents, task.content);
      const double before = RunTask(certificates, latency, false, task.documents, task.content);
      if (today < 0 || before < 0) return 1;
      std::printf(
          "latency %3d ms: kept and overlapped %8.1f documents/s, one connection per request one at a "
          "time %8.1f documents/s, ratio %.2f\n",
          latency, today, before, today / before);
      std::fflush(stdout);
    }
  }
  return 0;
}
