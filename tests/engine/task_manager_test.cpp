#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_fixture.h"
#include "service/endpoint_peer.h"
#include "storage/task_database.h"

namespace kelda {
namespace {

using test::EngineWorld;
using test::RecordingExecutor;
using test::RunThread;
using test::Sandbox;
using test::waitFor;

// A manager whose threads run, with a recording executor for every kind. The executor is declared first so
// it outlives the manager's pool.
class TaskManagerTest : public ::testing::Test {
 protected:
  TaskManagerTest() {
    manager->SetExecutors(&executor, &executor);
    manager->SetExtAppReload([this] { ++loads; });
  }
  ~TaskManagerTest() override {
    executor.releaseAll();
    EXPECT_TRUE(manager->Shutdown(std::chrono::seconds(30)));
    runs.clear();
  }

  // Sign-in threads live as long as the test's manager: they return only once its work is stopped.
  RunThread& startRun(const std::string& user) {
    runs.push_back(std::make_unique<RunThread>(*manager, user));
    return *runs.back();
  }

  void newTask(DownTaskManager& m, const std::string& id, int kind = 1) {
    std::string err;
    ASSERT_TRUE(m.newDownTask(R"({"id":")" + id + R"(","downid":"d","byteCheck":1,"downType":)" +
                                  std::to_string(kind) + R"(,"desFullPath":")" + box.folderText() + id +
                                  R"(.pt"})",
                              err))
        << err;
  }

  // The statistics pass comes after the load, so its end tells that a Run has its list.
  bool loadedTimes(int n) {
    return waitFor([&] { return loads >= n; });
  }

  Sandbox box;
  EngineWorld world{box, test::ClosedLoopbackUrl(), test::ClosedLoopbackUrl()};
  RecordingExecutor executor;
  std::atomic<int> loads{0};
  std::unique_ptr<DownTaskManager> manager = world.makeManager();
  std::vector<std::unique_ptr<RunThread>> runs;
};

TEST_F(TaskManagerTest, AfterARestartUnfinishedTasksWaitForAStart) {
  {
    auto before = world.makeManager();
    ASSERT_TRUE(before->LoadUserTasks("u"));
    newTask(*before, "a");
    newTask(*before, "b");
    DownTaskRecord row;
    row.strDownID = "d";
    const std::pair<const char*, int> stored[] = {{"running", 2}, {"seven", 7}, {"eight", 8}, {"ten", 10}};
    for (const auto& [id, status] : stored) {
      row.strId = id;
      row.iDownStatus = status;
      ASSERT_TRUE(world.databases.SaveTaskInfo(row));
    }
  }

  startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  std::vector<std::pair<std::string, int>> statuses;
  for (const auto& task : manager->taskList().all()) statuses.emplace_back(task->strId, task->iDownStatus);
  EXPECT_EQ(statuses, (std::vector<std::pair<std::string, int>>{
                          {"a", 3}, {"b", 3}, {"running", 3}, {"seven", 4}, {"eight", 8}, {"ten", 4}}));

  // "a" comes first in the list: had it been waiting, it would have run before "b".
  manager->ctrlDownTask("id=b&downid=d", 1, 0);
  ASSERT_TRUE(waitFor([&] { return !executor.runs().empty(); }));
  EXPECT_EQ(executor.runs(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(manager->taskList().find("a", "d")->iDownStatus, kTaskPaused);
}

// Every unfinished task loads paused after a restart, a failed one too; what tells it apart is its failure,
// kept in its stored row and shown until the task runs again.
TEST_F(TaskManagerTest, AFailureIsToldAfterARestartUntilTheTaskRunsAgain) {
  const auto storedFailure = [&] {
    std::vector<DownTaskRecord> rows;
    EXPECT_TRUE(world.databases.GetDownTaskInfo(rows));
    return rows.size() == 1 ? rows[0].strFailMsg : std::string("no single row");
  };
  executor.failWith("磁盘已满");
  executor.releaseAll();
  startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  newTask(*manager, "f");
  CppSQLite3DB db(world.settings.databaseKey);
  ASSERT_TRUE(OpenTopicDB(box.folderText() + "f.pt", db, world.reporter));  // as a real run makes it
  ASSERT_TRUE(waitFor([&] { return storedFailure() == "磁盘已满"; })) << storedFailure();
  runs.clear();

  auto after = world.makeManager();
  after->SetExecutors(&executor, &executor);
  RunThread run(*after, "u");
  auto task = after->taskList().find("f", "d");
  ASSERT_TRUE(waitFor([&] { return (task = after->taskList().find("f", "d")) != nullptr; }));
  EXPECT_EQ(task->iDownStatus, kTaskPaused);
  std::string message;
  after->getTaskDownloaded("id=f&downid=d", message);
  EXPECT_EQ(message, "上次失败：磁盘已满");

  executor.failWith("");
  after->ctrlDownTask("id=f&downid=d", 1, 0);
  ASSERT_TRUE(waitFor([&] { return task->iDownStatus == kTaskCompleted; }));
  after->getTaskDownloaded("id=f&downid=d", message);
  EXPECT_EQ(message, "");
  EXPECT_EQ(storedFailure(), "");
}

TEST_F(TaskManagerTest, TasksMadeWaitingTogetherRunOneAfterTheOtherInListOrder) {
  ASSERT_TRUE(manager->LoadUserTasks("u"));
  newTask(*manager, "first");
  newTask(*manager, "second");
  newTask(*manager, "third");
  manager->ctrlDownTask("id=first&downid=d", 2, 0);
  manager->ctrlDownTask("id=second&downid=d", 2, 0);
  manager->ctrlDownTask("id=third&downid=d", 2, 0);

  startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  manager->ctrlDownTask("all", 1, 0);
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 1; }));
  EXPECT_EQ(manager->taskList().find("first", "d")->iDownStatus, kTaskRunning);
  EXPECT_EQ(manager->taskList().find("second", "d")->iDownStatus, kTaskWaiting);
  executor.releaseOne();
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 2; }));
  executor.releaseOne();
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 3; }));
  EXPECT_EQ(executor.runs(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(executor.overlapped());
}

// As many tasks run at once as the setting allows, unless the account's own limit is lower; the others wait
// in list order and start as runs end.
TEST_F(TaskManagerTest, TasksRunSideBySideUpToTheLimit) {
  struct Case {
    int setting;
    int account;  // MaxThreadPerClient; 0: the service sets none
    int atOnce;
  };
  const Case cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {3, 2, 2}, {2, 5, 2}, {4, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("setting " + std::to_string(c.setting) + ", account " + std::to_string(c.account));
    Sandbox caseBox;
    EngineWorld caseWorld{caseBox, test::ClosedLoopbackUrl(), test::ClosedLoopbackUrl()};
    caseWorld.quotas.setValue(kMaxThreadPerClient, c.account);
    RecordingExecutor caseExecutor;
    std::atomic<int> caseLoads{0};
    {
      auto caseManager = caseWorld.makeManager();
      caseManager->SetExecutors(&caseExecutor, &caseExecutor);
      caseManager->SetParallelTasks(c.setting);
      caseManager->SetExtAppReload([&] { ++caseLoads; });
      EXPECT_EQ(caseManager->ParallelLimit(), c.atOnce);
      RunThread run(*caseManager, "u");
      ASSERT_TRUE(waitFor([&] { return caseLoads >= 1; }));
      std::vector<std::string> ids;
      for (int i = 0; i < 5; ++i) {
        ids.push_back("t" + std::to_string(i));
        std::string err;
        ASSERT_TRUE(caseManager->newDownTask(
            R"({"id":")" + ids.back() + R"(","downid":"d","byteCheck":1,"downType":1,"desFullPath":")" +
                caseBox.folderText() + ids.back() + R"(.pt"})",
            err))
            << err;
      }
      ASSERT_TRUE(waitFor([&] { return caseExecutor.running() == c.atOnce; }));
      // The monitor looks every few milliseconds; a run beyond the limit would have started by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(caseExecutor.running(), c.atOnce);
      // The first in list order; their runs may reach the executor in any order.
      auto first = caseExecutor.runs();
      std::sort(first.begin(), first.end());
      EXPECT_EQ(first, std::vector<std::string>(ids.begin(), ids.begin() + c.atOnce));
      EXPECT_EQ(caseManager->taskList().find(ids[c.atOnce], "d")->iDownStatus, kTaskWaiting);
      caseExecutor.releaseAll();
      ASSERT_TRUE(
          waitFor([&] { return caseExecutor.runs().size() == ids.size() && caseExecutor.running() == 0; }));
      EXPECT_EQ(caseExecutor.mostAtOnce(), c.atOnce);
      for (const auto& id : ids)
        EXPECT_EQ(caseManager->taskList().find(id, "d")->iDownStatus, kTaskCompleted);
      EXPECT_TRUE(caseManager->Shutdown(std::chrono::seconds(30)));
    }
  }
}

// A task started again while its last run is still winding down waits for that run to end, and so does a task
// that writes the same database as a running one; a task of its own database starts beside them.
TEST_F(TaskManagerTest, NoTwoRunsWriteOneDatabase) {
  manager->SetParallelTasks(4);
  startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  newTask(*manager, "first");
  ASSERT_TRUE(waitFor([&] { return executor.running() == 1; }));
  // Paused and started again: the record is waiting while its run has not yet returned.
  manager->ctrlDownTask("id=first&downid=d", 2, 0);
  manager->ctrlDownTask("id=first&downid=d", 1, 0);
  std::string err;
  ASSERT_TRUE(
      manager->newDownTask(R"({"id":"sharing","downid":"d2","byteCheck":1,"downType":1,"desFullPath":")" +
                               box.folderText() + R"(first.pt"})",
                           err))
      << err;
  newTask(*manager, "other");
  ASSERT_TRUE(waitFor([&] { return executor.running() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(executor.runs(), (std::vector<std::string>{"first", "other"}));
  EXPECT_EQ(manager->taskList().find("first", "d")->iDownStatus, kTaskWaiting);
  EXPECT_EQ(manager->taskList().find("sharing", "d2")->iDownStatus, kTaskWaiting);
  // Once the first run has ended, the waiting task of that database runs: the first in list order.
  executor.release("first");
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 3; }));
  EXPECT_EQ(executor.runs()[2], "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(executor.runs().size(), 3u);
  executor.release("first");
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 4; }));
  EXPECT_EQ(executor.runs()[3], "sharing");
  executor.releaseAll();
  ASSERT_TRUE(waitFor([&] { return executor.running() == 0; }));
  EXPECT_TRUE(executor.overlapped());
}

// A waiting task moved to the front starts next, the one moved last first; the others keep their order, and
// the page's list keeps its own. Only a single waiting task moves.
TEST_F(TaskManagerTest, AWaitingTaskMovedToTheFrontStartsNext) {
  startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  for (const char* id : {"a", "b", "c", "d", "paused", "retry"}) newTask(*manager, id);
  ASSERT_TRUE(waitFor([&] { return executor.running() == 1; }));
  manager->ctrlDownTask("id=paused&downid=d", 2, 0);
  // Waiting to be tried again after an outage, an hour from now.
  const auto retry = manager->taskList().find("retry", "d");
  retry->iRetryAtMs = std::numeric_limits<int64_t>::max();
  retry->iDownStatus = kTaskRetryWaiting;
  const int moveToFront = static_cast<int>(TaskCommand::kMoveToFront);
  manager->ctrlDownTask("id=c&downid=d", moveToFront, 0);
  manager->ctrlDownTask("id=d&downid=d", moveToFront, 0);
  manager->ctrlDownTask("id=retry&downid=d", moveToFront, 0);
  manager->ctrlDownTask("id=paused&downid=d", moveToFront,
                        0);  // waits for nothing: stays paused, not in line
  manager->ctrlDownTask("all", moveToFront, 0);
  std::vector<std::string> listed;
  for (const auto& task : manager->taskList().all()) listed.push_back(task->strId);
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c", "d", "paused", "retry"}));
  // The task moved up while waiting for its retry goes first once it may be tried.
  executor.releaseOne();
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 2; }));
  EXPECT_EQ(executor.runs()[1], "d");
  manager->ServiceAnswered();
  for (size_t started = 3; started <= 5; ++started) {
    executor.releaseOne();
    ASSERT_TRUE(waitFor([&] { return executor.runs().size() == started; })) << started;
  }
  EXPECT_EQ(executor.runs(), (std::vector<std::string>{"a", "d", "retry", "c", "b"}));
  EXPECT_EQ(manager->taskList().find("paused", "d")->iDownStatus, kTaskPaused);
}

TEST_F(TaskManagerTest, TasksWithoutAnExecutorStayWaiting) {
  manager->SetExecutors(&executor, nullptr);  // packages only
  startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  newTask(*manager, "topic", 1);
  newTask(*manager, "package", kKindPackage);
  ASSERT_TRUE(waitFor([&] { return !executor.runs().empty(); }));
  EXPECT_EQ(executor.runs(), (std::vector<std::string>{"package"}));
  EXPECT_EQ(manager->taskList().find("topic", "d")->iDownStatus, kTaskWaiting);
}

TEST_F(TaskManagerTest, RunForTheSameUserAgainDoesNothing) {
  RunThread& first = startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  RunThread& again = startRun("u");
  ASSERT_TRUE(waitFor([&] { return again.returned(); }));
  EXPECT_FALSE(first.returned());
  EXPECT_EQ(loads, 1);
}

TEST_F(TaskManagerTest, SignInAsAnotherUserEndsThePreviousWorkAndStartsTheNew) {
  RunThread& alice = startRun("alice");
  ASSERT_TRUE(loadedTimes(1));
  newTask(*manager, "a1");
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 1; }));
  executor.releaseOne();

  RunThread& bob = startRun("bob");
  ASSERT_TRUE(waitFor([&] { return alice.returned(); }));
  ASSERT_TRUE(loadedTimes(2));
  EXPECT_FALSE(bob.returned());
  EXPECT_EQ(manager->currentUser(), "bob");
  EXPECT_EQ(manager->taskList().count(), 0u);

  // The new user's monitor runs although the previous one was told to stop.
  newTask(*manager, "b1");
  ASSERT_TRUE(waitFor([&] { return executor.runs().size() == 2; }));
  EXPECT_EQ(executor.runs(), (std::vector<std::string>{"a1", "b1"}));
}

TEST_F(TaskManagerTest, ShutdownEndsTheWorkAndRefusesNewRuns) {
  RunThread& run = startRun("u");
  ASSERT_TRUE(loadedTimes(1));
  EXPECT_TRUE(manager->Shutdown(std::chrono::seconds(30)));
  ASSERT_TRUE(waitFor([&] { return run.returned(); }));
  EXPECT_TRUE(manager->exitRequested());
  RunThread& late = startRun("v");
  ASSERT_TRUE(waitFor([&] { return late.returned(); }));
  EXPECT_EQ(manager->currentUser(), "u");
}

// A task added, and the task after a finished one, start at once: nothing waits for the monitor's periodic
// look, which here would come only after the test's deadline.
TEST(TaskManagerWakeTest, NewTasksAndTheirSuccessorsStartWithoutThePeriodicLook) {
  Sandbox box;
  EngineWorld world{box, test::ClosedLoopbackUrl(), test::ClosedLoopbackUrl()};
  RecordingExecutor executor;
  DownTaskManager::Timing timing;
  timing.monitorWait = std::chrono::hours(1);
  auto manager = world.makeManager(timing);
  manager->SetExecutors(&executor, &executor);
  std::atomic<int> loads{0};
  manager->SetExtAppReload([&] { ++loads; });
  {
    RunThread run(*manager, "u");
    ASSERT_TRUE(waitFor([&] { return loads >= 1; }));
    for (const char* id : {"a", "b", "c"}) {
      std::string err;
      ASSERT_TRUE(manager->newDownTask(R"({"id":")" + std::string(id) +
                                           R"(","downid":"d","downType":1,"byteCheck":1,)" +
                                           R"("desFullPath":")" + box.folderText() + id + R"(.pt"})",
                                       err))
          << err;
    }
    for (size_t started = 1; started <= 3; ++started) {
      ASSERT_TRUE(waitFor([&] { return executor.runs().size() == started; })) << started;
      executor.releaseOne();
    }
    EXPECT_EQ(executor.runs(), (std::vector<std::string>{"a", "b", "c"}));
    executor.releaseAll();
    EXPECT_TRUE(manager->Shutdown(std::chrono::seconds(30)));
  }
}

}  // namespace
}  // namespace kelda
