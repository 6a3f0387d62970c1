// The executors plugged into a running task manager: a waiting task is taken, run to its end and stored.

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "account/user_settings.h"
#include "engine/engine_executors.h"
#include "engine/task_manager.h"
#include "engine/task_notice.h"
#include "engine/topic_run.h"
#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

// A task manager over the world's service with the engine's executors plugged in, as the program builds it.
struct PluggedManager {
  PluggedManager(ExecutorWorld& world, DownTaskManager::Timing timing)
      : manager(world.databases, world.locations, world.settings.databaseKey, world.downloadService,
                world.session, world.quotas, userSettings, world.downLog, world.reporter, timing),
        executors(manager, world.openApi, world.transport, world.downloadService, world.session, world.quotas,
                  world.databases, world.reporter, world.settings) {
    executors.context().pauses = world.context.pauses;
    executors.Plug();
  }
  UserSettings userSettings;
  DownTaskManager manager;
  EngineExecutors executors;
};

TEST(ExecutorManagerTest, ManagerRunsAWaitingTaskThroughThePluggedExecutor) {
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl());
  DownTaskManager::Timing timing;
  timing.monitorWait = std::chrono::milliseconds(5);
  PluggedManager plugged(world, timing);
  DownTaskManager& manager = plugged.manager;
  // Whoever listens is told of the run's end, with the task as the run left it.
  std::mutex endsMutex;
  std::vector<std::string> ends;
  manager.SetTaskEnded([&](const TaskInfoNew& ended) {
    const auto notice = NoticeOfEndedTask(ended);
    std::lock_guard lock(endsMutex);
    ends.push_back(notice ? notice->title + " / " + notice->body : "none");
  });
  // Stored first, as the page's new task is; the sign-in's load brings it back paused, and the page starts
  // it.
  auto created = world.makeTask(1, "managed", "sample=80", 80, kContentAbs | kContentCit);
  created->iDownStatus = kTaskPaused;
  ASSERT_TRUE(world.databases.SaveTaskInfo(created->Snapshot()));
  std::thread run([&] { manager.Run("demo"); });
  std::shared_ptr<TaskInfoNew> task;
  ASSERT_TRUE(
      waitFor([&] { return (task = manager.taskList().find("managed", "managed-down")) != nullptr; }));
  manager.ctrlDownTask("id=managed&downid=managed-down", 1, 0);
  const bool finished =
      waitFor([&] { return task->iDownStatus == kTaskCompleted || task->iDownStatus == kTaskFailed; },
              std::chrono::seconds(60));
  waitFor([&] {
    std::lock_guard lock(endsMutex);
    return !ends.empty();
  });
  // The run's time was measured, and the answer's progress is whole and weighted per type.
  EXPECT_GT(task->meter.read(ProgressMeter::Clock::now()).elapsedSeconds, 0);
  std::string message;
  Poco::JSON::Parser parser;
  const auto answer = parser.parse(manager.getTaskDownloaded("id=managed&downid=managed-down", message))
                          .extract<Poco::JSON::Object::Ptr>();
  const auto progress = answer->getObject("progress");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->getValue<std::string>("basis"), "work");
  EXPECT_EQ(progress->getValue<double>("ratio"), 1.0);
  EXPECT_EQ(progress->getValue<double>("remainingSeconds"), -1);
  EXPECT_EQ(progress->getObject("weights")->getValue<int>("abs"), 1);
  EXPECT_EQ(answer->getValue<std::string>("expression"), "sample=80");
  manager.StopAll();
  run.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  // The completion is stored, so a reload shows the task completed.
  std::vector<DownTaskRecord> stored;
  ASSERT_TRUE(world.databases.GetDownTaskInfo(stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].iDownStatus, kTaskCompleted);
  EXPECT_EQ(stored[0].iByteCheck & DoneBit(kContentAbs | kContentCit), DoneBit(kContentAbs | kContentCit));
  EXPECT_EQ(ReadRows(task->strDesFullPath, world.settings.databaseKey).size(), 80u);
  std::lock_guard lock(endsMutex);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.front(), "下载完成：检索式 / 80 件文献已下载");
}

// The usage reports tasks keep while the service refuses them are delivered by the manager, for every task of
// the user and not only a running one: the pass at sign-in finds them waiting (and the list says so), and the
// first report that reaches the service again brings the next pass forward. None is counted twice.
TEST(ExecutorManagerTest, TheManagerDeliversTheReportsEveryTaskKeeps) {
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl());
  const auto before = world.serviceCounts();
  world.setFaults(R"({"failBurst": 1000000, "faultMatch": "sendpubnolist"})");
  constexpr int kContent = kContentAbs | kContentCit;
  std::map<std::string, int> expected;
  for (const char* id : {"kept-a", "kept-b"}) {
    auto task = world.makeTask(1, id, "sample=40", 40, kContent);
    world.run(task);
    ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
    EXPECT_GT(task->iReportsWaiting, 0);
    ASSERT_TRUE(world.databases.SaveTaskInfo(task->Snapshot()));
    for (const auto& [pid, row] : ReadRows(task->strDesFullPath, world.settings.databaseKey)) {
      expected["CntOnBIB"] += row.abs == 1 ? 1 : 0;
      expected["CntOnCIT"] += row.cit == 1 ? 1 : 0;
    }
  }
  ASSERT_GT(expected["CntOnCIT"], 0);
  EXPECT_EQ(world.serviceCounts(), before) << "a refused report was counted";

  DownTaskManager::Timing timing;
  timing.monitorWait = std::chrono::milliseconds(5);
  // Only the sign-in's pass and a wake may deliver them here.
  timing.reportDrainPeriod = std::chrono::hours(1);
  PluggedManager plugged(world, timing);
  DownTaskManager& manager = plugged.manager;
  EngineExecutors& executors = plugged.executors;
  const int refusedBefore = world.requestsUnder("/api-beta/sendpubnolist");
  std::thread run([&] { manager.Run("demo"); });
  const auto listed = [&] {
    std::string err;
    return manager.getDownTask("getType=0&from=0&to=10", err);
  };
  // The sign-in's pass tried them and the service refused them again; the list says they wait.
  const bool waiting = waitFor([&] {
    const std::string tasks = listed();
    return world.requestsUnder("/api-beta/sendpubnolist") > refusedBefore &&
           tasks.find("\"kept-a\"") != std::string::npos &&
           tasks.find("\"reportsWaiting\"") != std::string::npos;
  });
  EXPECT_TRUE(waiting) << listed();
  EXPECT_EQ(world.serviceCounts(), before);

  // The service is back, but nobody is signed in (tasks opened offline, or signed out): a report would go
  // as from nobody and be refused for good, so none goes.
  world.session.SignOut();
  // The sign-in's pass may still be retrying a report it took before the sign-out; it has let go once no
  // request has come for a while.
  for (int quiet = 0, seen = -1, tries = 0; quiet < 3 && tries < 100; ++tries) {
    const int now = world.requestsUnder("/api-beta/sendpubnolist");
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  world.setFaults(R"({"failBurst": 0, "faultMatch": ""})");
  const int triedSignedOut = world.requestsUnder("/api-beta/sendpubnolist");
  manager.DrainReports();
  EXPECT_EQ(world.requestsUnder("/api-beta/sendpubnolist"), triedSignedOut)
      << "reports sent without a session";
  EXPECT_NE(listed().find("\"reportsWaiting\""), std::string::npos) << listed();
  world.SignInToService();
  // The next report that reaches the service (here a task's status) wakes the manager.
  executors.statusReporter().SendTopicStatus(*manager.taskList().find("kept-a", "kept-a-down"), 2, 0);
  std::map<std::string, int> delivered;
  const bool all = waitFor([&] {
    const auto counts = world.serviceCounts();
    for (const char* name : {"CntOnBIB", "CntOnCIT"}) delivered[name] = counts.at(name) - before.at(name);
    return delivered == expected && listed().find("reportsWaiting") == std::string::npos;
  });
  EXPECT_TRUE(all) << listed();
  manager.DrainReports();
  manager.StopAll();
  run.join();
  EXPECT_EQ(delivered, expected);
  const auto after = world.serviceCounts();
  for (const char* name : {"CntOnBIB", "CntOnCIT"})
    EXPECT_EQ(after.at(name) - before.at(name), expected[name]) << name << " counted twice";
  for (const char* id : {"kept-a", "kept-b"})
    EXPECT_EQ(manager.taskList().find(id, std::string(id) + "-down")->iReportsWaiting, 0);
}

// Two tasks downloading side by side at the edge of a quota: between them they fetch, store and report
// exactly what the allowance leaves, whichever of them asks first, and the task that is left without
// documents fails naming the quota.
TEST(ExecutorManagerTest, TasksSideBySideShareTheQuotaExactly) {
  struct Case {
    const char* name;
    int type;
    int maximum, counter;
    int documents;  // each task's
    int allowed;
  };
  const Case cases[] = {
      {"abs, batches together", kContentAbs, kMaxCntOnBIB, kCntOnBIB, 120, 150},
      {"pdf, one batch at a time", kContentPdf, kMaxCntOnPDF, kCntOnPDF, 30, 37},
  };
  Sandbox box;
  // Every request takes a while, so that the two runs' requests overlap.
  SampleService service({"--latency", "15"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = box.folderText() + std::to_string(&c - cases) + "/";
    std::filesystem::create_directories(root);
    Settings base;
    base.parallelTasks = 2;
    ExecutorWorld world(root, service.baseUrl(), base);
    world.quotas.setValue(c.maximum, world.quotas.value(c.counter) + c.allowed);
    const auto countsBefore = world.serviceCounts();
    DownTaskManager::Timing timing;
    timing.monitorWait = std::chrono::milliseconds(5);
    PluggedManager plugged(world, timing);
    DownTaskManager& manager = plugged.manager;
    for (const char* id : {"left", "right"}) {
      auto task = world.makeTask(1, id, "sample=" + std::to_string(c.documents), c.documents, c.type);
      task->iDownStatus = kTaskPaused;
      ASSERT_TRUE(world.databases.SaveTaskInfo(task->Snapshot()));
    }
    std::thread run([&] { manager.Run("demo"); });
    ASSERT_TRUE(waitFor([&] { return manager.taskList().count() == 2; }));
    const auto left = manager.taskList().find("left", "left-down");
    const auto right = manager.taskList().find("right", "right-down");
    manager.ctrlDownTask("all", 1, 0);
    const bool together =
        waitFor([&] { return left->iDownStatus == kTaskRunning && right->iDownStatus == kTaskRunning; });
    const auto ended = [](const TaskInfoNew& task) {
      return task.iDownStatus == kTaskCompleted || task.iDownStatus == kTaskFailed;
    };
    const bool finished = waitFor([&] { return ended(*left) && ended(*right); }, std::chrono::seconds(120));
    manager.StopAll();
    run.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(together) << "the two tasks never ran at once";

    int stored = 0;
    int quotaFailures = 0;
    for (const auto& task : {left, right}) {
      for (const auto& [pid, row] : ReadRows(task->strDesFullPath, world.settings.databaseKey))
        stored += StatusOf(row, c.type) == 1 ? 1 : 0;
      if (task->iDownStatus == kTaskFailed) {
        EXPECT_EQ(task->strMsg.get(), QuotaText(c.type, world.quotas.value(c.maximum)));
        ++quotaFailures;
      }
    }
    EXPECT_GE(quotaFailures, 1);
    EXPECT_EQ(stored, c.allowed);
    const std::string name = CounterOfContent(c.type);
    EXPECT_EQ(world.serviceCounts().at(name) - countsBefore.at(name), c.allowed) << name;
    EXPECT_EQ(world.quotas.value(c.counter), world.quotas.value(c.maximum));
  }
}

// Documents another task fetched while the service refused its usage reports are not counted yet, but they
// are not free either: a task that runs meanwhile at the quota's edge gets only what is left after them, and
// once the service takes every report it has counted exactly the allowance.
TEST(ExecutorManagerTest, ReportsWaitingInAnotherTaskAreHeldFromTheAllowance) {
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl());
  const auto before = world.serviceCounts();
  world.setFaults(R"({"failBurst": 1000000, "faultMatch": "sendpubnolist"})");
  auto kept = world.makeTask(1, "kept", "sample=40", 40, kContentAbs);
  world.run(kept);
  ASSERT_EQ(kept->iDownStatus, kTaskCompleted) << kept->strMsg.get();
  ASSERT_TRUE(world.databases.SaveTaskInfo(kept->Snapshot()));
  constexpr int kLeft = 25;  // beyond the 40 waiting to be counted
  world.quotas.setValue(kMaxCntOnBIB, world.quotas.value(kCntOnBIB) + 40 + kLeft);
  auto edge = world.makeTask(1, "edge", "sample=60", 60, kContentAbs);
  edge->iDownStatus = kTaskPaused;
  ASSERT_TRUE(world.databases.SaveTaskInfo(edge->Snapshot()));

  DownTaskManager::Timing timing;
  timing.monitorWait = std::chrono::milliseconds(5);
  timing.reportDrainPeriod = std::chrono::hours(1);
  PluggedManager plugged(world, timing);
  DownTaskManager& manager = plugged.manager;
  const int refusedBefore = world.requestsUnder("/api-beta/sendpubnolist");
  std::thread run([&] { manager.Run("demo"); });
  // The sign-in's pass of the report drain finds the kept reports, and the service refuses them again.
  std::shared_ptr<TaskInfoNew> listedKept;
  ASSERT_TRUE(waitFor([&] {
    listedKept = manager.taskList().find("kept", "kept-down");
    return listedKept && listedKept->iReportsWaiting > 0 &&
           world.requestsUnder("/api-beta/sendpubnolist") > refusedBefore;
  }));
  manager.ctrlDownTask("id=edge&downid=edge-down", 1, 0);
  const auto task = manager.taskList().find("edge", "edge-down");
  ASSERT_TRUE(task);
  const bool ended =
      waitFor([&] { return task->iDownStatus == kTaskCompleted || task->iDownStatus == kTaskFailed; },
              std::chrono::seconds(60));
  EXPECT_TRUE(ended);
  EXPECT_EQ(task->iDownStatus, kTaskFailed);
  EXPECT_EQ(task->strMsg.get(), QuotaText(kContentAbs, world.quotas.value(kMaxCntOnBIB)));
  int stored = 0;
  for (const auto& [pid, row] : ReadRows(task->strDesFullPath, world.settings.databaseKey))
    stored += row.abs == 1 ? 1 : 0;
  EXPECT_EQ(stored, kLeft);

  // The service takes reports again: the next pass delivers both tasks' reports, each once.
  world.setFaults(R"({"failBurst": 0, "faultMatch": ""})");
  manager.WakeReportDrain();
  const bool delivered = waitFor([&] {
    return world.serviceCounts().at("CntOnBIB") - before.at("CntOnBIB") >= 40 + kLeft &&
           listedKept->iReportsWaiting == 0 && task->iReportsWaiting == 0;
  });
  manager.StopAll();
  run.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(world.serviceCounts().at("CntOnBIB") - before.at("CntOnBIB"), 40 + kLeft);
  EXPECT_EQ(world.quotas.value(kCntOnBIB), world.quotas.value(kMaxCntOnBIB));
}

}  // namespace
}  // namespace kelda::test
