// End-to-end speed of the download engine: an abs-only expression task of 30 000 documents against a local
// kelda-sample-service, in documents per second, beside the time the service itself needed to answer the
// same requests (the hit-list pages and the by-number record requests, replayed one after another without
// the engine). The difference is the engine's own cost: parsing, the task database and reports.
//
//   build-exec/bench/kelda_bench_engine [DOCUMENTS]
//
// The browse indexes the program makes in the background once a task has completed are timed apart.
// It also prints the client's peak resident memory, after the engine run and at the end; run it at 10000 and
// at 300000 documents to compare.
//
// Instructions per 1 000 documents (the client only; the service runs in its own process):
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/engine.cg build-exec/bench/kelda_bench_engine 3000
//   callgrind_annotate /tmp/engine.cg | head -30
// and divide the total "Ir" by 3 (replays included; compare runs of the same size).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataservices/task_summary.h"
#include "executor_fixture.h"
#include "storage/browse_index_upkeep.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelda;
  using namespace kelda::test;
  const int documents = argc > 1 ? std::atoi(argv[1]) : 30000;
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl());

  // As in the program: the browse indexes are made in the background once the task has completed.
  BrowseIndexUpkeep upkeep(world.context.databaseKey, {}, [](CppSQLite3DB& db, const StopSignal& stop) {
    return StoreTaskSummaries(db, stop);
  });
  world.context.browseIndexes = [&upkeep](const std::string& path) { upkeep.Request(path); };

  auto task = world.makeTask(1, "bench", "sample=" + std::to_string(documents), documents, kContentAbs);
  const auto start = Clock::now();
  world.run(task);
  const double engineSeconds = Seconds(Clock::now() - start);
  if (task->iDownStatus != kTaskCompleted) {
    std::fprintf(stderr, "task did not complete: %s\n", task->strMsg.get().c_str());
    return 1;
  }
  // Waited for before the replay, which it would otherwise slow down.
  if (!upkeep.WaitIdle(std::chrono::minutes(30))) return 1;
  const double indexSeconds = Seconds(Clock::now() - start) - engineSeconds;
  // Before the replay below, whose list of every number grows with the task and is not the engine's.
  rusage engineUsage{};
  getrusage(RUSAGE_SELF, &engineUsage);
  std::printf("peak resident memory of the engine run  %.1f MiB\n",
              static_cast<double>(engineUsage.ru_maxrss) / 1024);
  std::fflush(stdout);

  // The same requests straight to the service.
  std::vector<std::string> numbers;
  const auto replayStart = Clock::now();
  _exprpatinfo_tag page;
  page.exp = task->strSrchExpr;
  page.dbs = task->strDbs;
  page.option = "2";
  page.displayCols = "Pid,PubNumber,AppNumber,Pages";
  page.base = world.session.openApiParam();
  for (int from = 0; from < documents; from += 3000) {
    page.from = from;
    page.to = std::min(documents, from + 3000);
    _blobpatsinfo_tag hits;
    std::string err;
    if (world.openApi.Pub_PatsAbsInfoByBlob(page, hits, err) != 0) return 1;
    for (const auto& hit : hits.hits) numbers.push_back(hit.pubNumber);
  }
  for (size_t first = 0; first < numbers.size(); first += 50) {
    _patinfobypubs_tag request;
    request.pubNumbers.assign(numbers.begin() + first,
                              numbers.begin() + std::min(numbers.size(), first + 50));
    request.displayCols = "Basic";
    request.base = world.session.openApiParam();
    std::vector<_patallinfo_tag> infos;
    std::string err;
    if (world.openApi.Pub_GetPatInfoByPubNumbers(request, infos, err) != 0) return 1;
  }
  const double serviceSeconds = Seconds(Clock::now() - replayStart);

  std::printf("documents                 %d\n", documents);
  std::printf("engine end to end         %.2f s  (%.0f documents/s)\n", engineSeconds,
              documents / engineSeconds);
  std::printf("service round trips       %.2f s  (%.0f documents/s, %zu requests)\n", serviceSeconds,
              documents / serviceSeconds, (numbers.size() + 49) / 50 + (documents + 2999) / 3000);
  std::printf("engine's own share        %.0f %%\n",
              100.0 * (engineSeconds - serviceSeconds) / engineSeconds);
  std::printf("indexes and summaries     %.2f s more in the background\n", indexSeconds);
  // The whole client process (the service runs in its own), so that runs of different sizes show whether
  // resident memory grows with the task.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory      %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}
