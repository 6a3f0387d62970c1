// Tasks that fail because the service went away wait and start again by themselves once it is back.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/user_settings.h"
#include "engine/engine_executors.h"
#include "engine/task_manager.h"
#include "executor_fixture.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A task manager with the program's executors over one sample service, the way the application wires them.
struct ManagedWorld {
  explicit ManagedWorld(const Sandbox& box, SampleService& service, DownTaskManager::Timing timing)
      : world(box, service.baseUrl()),
        manager(world.databases, world.locations, world.settings.databaseKey, world.downloadService,
                world.session, world.quotas, userSettings, world.downLog, world.reporter, timing),
        executors(manager, world.openApi, world.transport, world.downloadService, world.session, world.quotas,
                  world.databases, world.reporter, world.settings) {
    executors.Plug();
  }
  ~ManagedWorld() {
    manager.StopAll();
    if (runner.joinable()) runner.join();
  }

  // Stores a paused task, loads it through the manager's sign-in and starts it as the page would.
  std::shared_ptr<TaskInfoNew> start(const std::string& id, int sumPat, int content) {
    auto created = world.makeTask(kKindExpression, id, "sample=" + std::to_string(sumPat), sumPat, content);
    created->iDownStatus = kTaskPaused;
    EXPECT_TRUE(world.databases.SaveTaskInfo(created->Snapshot()));
    runner = std::thread([this] { manager.Run("demo"); });
    std::shared_ptr<TaskInfoNew> task;
    EXPECT_TRUE(waitFor([&] { return (task = manager.taskList().find(id, id + "-down")) != nullptr; }));
    if (task) manager.ctrlDownTask("id=" + id + "&downid=" + id + "-down", 1, 0);
    return task;
  }

  ExecutorWorld world;
  UserSettings userSettings;
  DownTaskManager manager;
  EngineExecutors executors;
  std::thread runner;
};

DownTaskManager::Timing QuickMonitor() {
  DownTaskManager::Timing timing;
  timing.monitorWait = milliseconds(20);
  return timing;
}

// The service stops while one content step runs and comes back 30 seconds later. Nobody touches the task:
// it fails, waits to be tried again, and completes within two minutes of the service's return with the
// same data an uninterrupted run stores. With `poke`, a sign-in right after the return ends the wait at once.
struct OutageCase {
  const char* name;
  int step;
  bool poke;
};

class OutageRetryTest : public ::testing::TestWithParam<OutageCase> {};

TEST_P(OutageRetryTest, TaskComesBackByItselfAfterTheServiceReturns) {
  const OutageCase c = GetParam();
  Sandbox box;
  // Each request is slowed down so that the step is still running when the service is stopped.
  SampleService service({"--latency", "40"});
  ManagedWorld w(box, service, QuickMonitor());
  auto task = w.start(c.name, 240, kContentAbs | kContentCit | kContentFam | kContentPrs | kContentPdf);
  ASSERT_TRUE(task);

  ASSERT_TRUE(waitFor([&] { return task->iCurContent == c.step || task->iDownStatus == kTaskCompleted; },
                      seconds(90), milliseconds(1)));
  ASSERT_NE(task->iDownStatus, kTaskCompleted) << "the step ended before the service could be stopped";
  service.Stop();
  const auto stopped = Clock::now();

  // Its own retries given up, the task shows that it waits, with the time of its next try, and keeps the
  // reason until it runs again.
  ASSERT_TRUE(waitFor([&] { return task->iDownStatus == kTaskRetryWaiting; }, seconds(120)))
      << task->iDownStatus << " " << task->strMsg.get();
  EXPECT_NE(task->strMsg.get().find("无法连接 127.0.0.1:" + std::to_string(service.port())),
            std::string::npos)
      << task->strMsg.get();
  std::string err;
  const std::string listed = w.manager.getDownTask("getType=0&from=0&to=10", err);
  EXPECT_NE(listed.find("\"retryAt\""), std::string::npos) << listed;
  // Nothing stores the waiting: a restart shows the task paused, as every unfinished task, with its failure.
  std::vector<DownTaskRecord> stored;
  ASSERT_TRUE(w.world.databases.GetDownTaskInfo(stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].iDownStatus, kTaskRetryWaiting);
  // A row saved from the waiting task says failed.
  EXPECT_EQ(task->Snapshot().iDownStatus, kTaskFailed);
  EXPECT_NE(stored[0].strFailMsg, "");

  if (!c.poke) std::this_thread::sleep_until(stopped + seconds(30));
  service.Restart();
  const auto back = Clock::now();
  if (c.poke) {
    _login_param_tag login{service.openApiUrl(), "demo", "demo"};
    _userinfo_tag user;
    ASSERT_EQ(w.world.grant.Pub_LoginHttps(login, user, err), 0) << err;
    EXPECT_TRUE(waitFor([&] { return task->iDownStatus != kTaskRetryWaiting; }, seconds(5)))
        << "a sign-in that succeeds ends the wait";
  }
  ASSERT_TRUE(waitFor([&] { return task->iDownStatus == kTaskCompleted; }, seconds(120), milliseconds(50)))
      << task->iDownStatus << " " << task->strMsg.get();
  EXPECT_LT(Clock::now() - back, seconds(120));
  // Running again cleared the failure; the completion is what stays.
  EXPECT_EQ(task->strMsg.get(), "");
  ExpectTaskMatchesService(w.world, *task, 240, nullptr);
  stored.clear();
  ASSERT_TRUE(w.world.databases.GetDownTaskInfo(stored));
  EXPECT_EQ(stored[0].iDownStatus, kTaskCompleted);
  EXPECT_EQ(stored[0].strFailMsg, "");
}

INSTANTIATE_TEST_SUITE_P(Steps, OutageRetryTest,
                         ::testing::Values(OutageCase{"abs", kContentAbs, false},
                                           OutageCase{"prs", kContentPrs, false},
                                           OutageCase{"pdf", kContentPdf, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal is the service's answer: the task fails and stays failed, and pausing a waiting task ends its
// retries.
TEST(OutageRetryRulesTest, RefusedRequestsFailForGoodAndPauseStopsRetries) {
  Sandbox box;
  SampleService service;
  DownTaskManager::Timing timing = QuickMonitor();
  timing.retryFirst = milliseconds(200);
  ManagedWorld w(box, service, timing);
  w.world.setFaults(R"({"failEvery": 1, "failStatus": 403})");
  auto task = w.start("refused", 20, kContentAbs | kContentCit);
  ASSERT_TRUE(task);
  ASSERT_TRUE(waitFor([&] { return task->iDownStatus == kTaskFailed; }, seconds(60))) << task->iDownStatus;
  // Well past the first pause: nothing tried it again.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(task->iDownStatus, kTaskFailed);
  EXPECT_EQ(task->iRetryRound, 0);

  // The same task failing because the service is gone waits, and a pause ends that.
  w.world.setFaults(R"({"failEvery": 0})");
  service.Stop();
  w.manager.ctrlDownTask("id=refused&downid=refused-down", 1, 0);
  ASSERT_TRUE(waitFor([&] { return task->iDownStatus == kTaskRetryWaiting; }, seconds(90)))
      << task->iDownStatus;
  w.manager.ctrlDownTask("id=refused&downid=refused-down", 2, 0);
  EXPECT_EQ(task->iDownStatus, kTaskPaused);
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(task->iDownStatus, kTaskPaused) << "a paused task is not tried again";
}

}  // namespace
}  // namespace kelda::test
