// The executors plugged into a running task manager: a waiting task is taken, run to its end and stored.

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "account/user_settings.h"
#include "engine/engine_executors.h"
#include "engine/task_manager.h"
#include "engine/task_notice.h"
#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

TEST(ExecutorManagerTest, ManagerRunsAWaitingTaskThroughThePluggedExecutor) {
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl());
  UserSettings userSettings;
  DownTaskManager::Timing timing;
  timing.monitorWait = std::chrono::milliseconds(5);
  DownTaskManager manager(world.databases, world.locations, world.settings.databaseKey, world.downloadService,
                          world.session, world.quotas, userSettings, world.downLog, world.reporter, timing);
  EngineExecutors executors(manager, world.openApi, world.transport, world.downloadService, world.session,
                            world.quotas, world.databases, world.reporter, world.settings);
  executors.Plug();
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

}  // namespace
}  // namespace kelda::test
