// What the engine host's socket adds to a call: getDownTask (a page of 50) of a list of tasks answered in
// this process through the command dispatcher, and the same call through the engine host's Unix socket, as a
// front end makes it. Prints p50 and p99 of each, for a short list and a long one.
//
//   build/bench/kelda_bench_host [TASKS] [CALLS]
//
// Goals: the socket adds at most 1 ms at p99, and getDownTask of 10 000 tasks answers in under 16 ms at p99.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bridge/answer_queue.h"
#include "bridge/application.h"
#include "bridge/call_recognizer.h"
#include "bridge/command_dispatcher.h"
#include "bridge/engine_host.h"
#include "bridge/host_client.h"
#include "engine/task_tables.h"
#include "platform/locations.h"
#include "storage/secret_store.h"
#include "support/sandbox.h"

namespace {

using namespace kelda;
using Clock = std::chrono::steady_clock;

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles Of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

template <typename Call>
Percentiles Measure(int calls, Call call) {
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!call()) {
      std::fprintf(stderr, "a call did not answer\n");
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Of(samples);
}

void AddTasks(KeldaApplication& app, const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    auto task = std::make_shared<TaskInfoNew>();
    task->strId = "bench-" + std::to_string(i);
    task->strDownID = "1";
    task->iDownType = kKindExpression;
    task->strSrchExpr = "sample=100";
    task->strFileDes = "task " + std::to_string(i);
    task->strDesFullPath = folder + "task-" + std::to_string(i) + ".pt";
    task->iDownStatus = kTaskPaused;
    task->iSumPat = 100;
    task->iByteCheck = 1;
    app.taskManager().taskList().add(task);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int tasks = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  std::signal(SIGPIPE, SIG_IGN);
  test::Sandbox box;
  Settings settings;
  // Nothing here reaches a service.
  settings.openApiUrl = "http://127.0.0.1:9/";
  settings.downloadServiceUrl = "http://127.0.0.1:9/api-beta";
  settings.dataDir = box.folderText() + "data/";
  const Environment env({{"HOME", box.folderText()}, {"XDG_RUNTIME_DIR", box.folderText()}});
  KeldaApplication::Options options;
  options.secrets = std::make_unique<MemorySecretStore>();
  KeldaApplication app(settings, env, std::move(options));
  if (!app.TakeEngineLock()) return 1;

  std::string errorText;
  const std::string socketPath = EngineSocketPath(env, app.locations().dataRootFolder());
  const int listenFd = ListenOnEngineSocket(socketPath, errorText);
  if (listenFd < 0) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  EngineHostOptions hostOptions;
  hostOptions.uid = ::geteuid();
  EngineHost host(app, hostOptions);
  auto served = std::async(std::launch::async, [&] { return host.Serve(listenFd); });

  AnswerQueue local;
  CommandDispatcher dispatcher(app, local);
  AnswerQueue remote;
  auto connection = HostConnection::Connect(socketPath, remote, errorText);
  if (!connection) {
    std::fprintf(stderr, "%s\n", errorText.c_str());
    return 1;
  }
  // The task list's page, as the page asks for it: 50 tasks at a time.
  const ValueList param{ScriptValue::Text("getType=0&from=0&to=50")};
  ValueList withCallback = param;
  withCallback.push_back(ScriptValue::Function(nullptr));

  int listed = 0;
  for (const int size : {10, tasks}) {
    AddTasks(app, box.folderText(), size - listed);
    listed = size;
    const Percentiles inProcess = Measure(calls, [&] {
      dispatcher.Dispatch("getDownTask", param);
      return local.take("getDownTask", std::chrono::seconds(30)).has_value();
    });
    const Percentiles socket = Measure(calls, [&] {
      std::string error;
      return connection->Call("getDownTask", withCallback, error) &&
             remote.take("getDownTask", std::chrono::seconds(30)).has_value();
    });
    std::printf(
        "getDownTask of %6d tasks  in process p50 %7.3f ms p99 %7.3f ms   socket p50 %7.3f ms p99 %7.3f ms"
        "   added at p99 %7.3f ms\n",
        size, inProcess.p50, inProcess.p99, socket.p50, socket.p99, socket.p99 - inProcess.p99);
  }
  connection.reset();
  host.RequestStop();
  served.wait();
  ::close(listenFd);
  return 0;
}
