#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "service/endpoint_peer.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"

namespace kelda {
namespace {

using test::EngineWorld;
using test::Sandbox;

// The control commands on a list of tasks with stored rows and task databases, without the manager's threads.
class TaskControlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager->LoadUserTasks("u")); }

  // A task of `kind` with the given status and content bits, stored, with two documents in its database.
  std::shared_ptr<TaskInfoNew> add(const std::string& id, int kind, int status, int byteCheck = 3) {
    const std::string path = box.folderText() + "tasks/" + id + (kind == kKindPackage ? ".zip" : ".pt");
    std::string err;
    EXPECT_TRUE(manager->newDownTask(
        R"({"id":")" + id + R"(","downid":"d","downType":)" + std::to_string(kind) + R"(,"byteCheck":)" +
            std::to_string(byteCheck) + R"(,"sumPat":2,"desFullPath":")" + path + R"("})",
        err))
        << err;
    if (kind == kKindPackage) {
      test::writeFile(path, "package");
    } else {
      CppSQLite3DB db(world.settings.databaseKey);
      EXPECT_TRUE(OpenTopicDB(path, db, world.reporter));
      std::vector<StoredNumber> rows(2);
      rows[0].pid = "P1";
      rows[1].pid = "P2";
      EXPECT_EQ(manager->taskDbOperations().PatPubAppNumToDB(db, rows, "d", err), 0) << err;
    }
    auto task = manager->taskList().find(id, "d");
    task->iDownStatus = status;
    return task;
  }

  std::vector<std::string> storedIds() {
    std::vector<DownTaskRecord> rows;
    EXPECT_TRUE(world.databases.GetDownTaskInfo(rows));
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.strId + ":" + std::to_string(row.iDownStatus));
    return ids;
  }

  int documentRows(const TaskInfoNew& task) {
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(task.strDesFullPath);
    return db.runScalar("select count(*) from down_task where down_id = 'd'");
  }

  Sandbox box;
  EngineWorld world{box, test::ClosedLoopbackUrl(), test::ClosedLoopbackUrl()};
  std::unique_ptr<DownTaskManager> manager = world.makeManager();
};

TEST_F(TaskControlTest, StartAndPauseChangeStatusesInMemory) {
  struct Case {
    const char* param;
    int command;
    std::vector<int> expected;  // statuses of tasks a..e after the command
  };
  const Case cases[] = {
      {"ALL", 2, {3, 3, 3, 4, 5}},           {"", 2, {3, 3, 3, 4, 5}},
      {"all", 1, {1, 2, 1, 4, 5}},           {"id=a&downid=d", 2, {3, 2, 3, 4, 5}},
      {"id=f&downid=d", 1, {1, 2, 3, 4, 1}}, {"id=a", 2, {1, 2, 3, 4, 5}},
      {"&downid=d", 2, {1, 2, 3, 4, 5}},     {"id=&downid=d", 2, {1, 2, 3, 4, 5}},
      {"id=a&downid=", 2, {1, 2, 3, 4, 5}},  {"id=a&downid=d", 9, {1, 2, 3, 4, 5}},
  };
  const char* ids[] = {"a", "b", "c", "e", "f"};
  std::vector<std::shared_ptr<TaskInfoNew>> made;
  const int initial[] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 5; ++i) made.push_back(add(ids[i], 1, initial[i]));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param + std::string(" ") + std::to_string(c.command));
    for (int i = 0; i < 5; ++i) made[i]->iDownStatus = initial[i];
    manager->ctrlDownTask(c.param, c.command, 0);
    std::vector<int> statuses;
    for (const auto& task : made) statuses.push_back(task->iDownStatus);
    EXPECT_EQ(statuses, c.expected);
  }
  // Pausing and starting are not stored.
  for (const auto& id : storedIds()) EXPECT_EQ(id.back(), '1') << id;
}

// Documents the service had no content of are counted per type, for the task's own download; a task or
// database that cannot be read gives no counts rather than zeros.
// A task database spoiled while the program was stopped: the task shows as damaged, naming the file, and
// does not run; starting it keeps the spoiled file aside and fetches again from nothing. A number list,
// whose numbers went with the file, stays damaged until deleted.
TEST_F(TaskControlTest, ADamagedTaskDatabaseIsShownAndStartedAgainFromNothing) {
  namespace fs = std::filesystem;
  const std::pair<const char*, std::function<void(const std::string&)>> damages[] = {
      {"cut", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
      {"garbage",
       [](const std::string& path) { test::writeFile(path, std::string(fs::file_size(path), 'Z')); }},
      {"emptied", [](const std::string& path) { test::writeFile(path, ""); }},
      {"deleted", [](const std::string& path) { fs::remove(path); }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    auto task = add(name, 1, kTaskCompleted, 0x10001);
    const std::string path = task->strDesFullPath;
    damage(path);
    const std::string key = std::string("id=") + name + "&downid=d";
    std::string err;
    const std::string list = manager->getDownTask("getType=0&from=0&to=100", err);
    EXPECT_NE(list.find(std::string(R"("id":")") + name + R"(",)"), std::string::npos);
    EXPECT_NE(list.find(R"("dblHave":0,"damaged":true})"), std::string::npos) << list;
    std::string message;
    manager->getTaskDownloaded(key, message);
    EXPECT_EQ(message, "任务数据库损坏或缺失：" + path);
    task->iDownStatus = kTaskWaiting;
    EXPECT_EQ(manager->taskList().takeNextWaiting(TaskList::RunnableKinds::kAll), nullptr)
        << "a damaged task ran";
    task->iDownStatus = kTaskCompleted;

    manager->ctrlDownTask(key, 1, 0);
    EXPECT_EQ(task->iDownStatus, kTaskWaiting);
    EXPECT_EQ(task->iByteCheck, 1) << "nothing counts as done any more";
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(fs::exists(path + ".damaged"), std::string(name) != "deleted");
    manager->getTaskDownloaded(key, message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(manager->taskList().takeNextWaiting(TaskList::RunnableKinds::kAll), task);
  }

  auto numbers = add("numbers", kKindPublicationNumbers, kTaskCompleted, 0x10001);
  fs::remove(numbers->strDesFullPath);
  manager->ctrlDownTask("id=numbers&downid=d", 1, 0);
  EXPECT_EQ(numbers->iDownStatus, kTaskCompleted);
  EXPECT_TRUE(numbers->iDbState == TaskDbState::kDamaged);
  EXPECT_FALSE(fs::exists(numbers->strDesFullPath)) << "nothing made in its place";
}

TEST_F(TaskControlTest, DocumentsNotAvailableAreCountedPerTypeOfTheDownload) {
  auto task = add("t", 1, kTaskCompleted, kContentAbs | kContentPdf | kContentXml);
  {
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(task->strDesFullPath);
    db.runUpdate("update down_task set bok_abs = 1, bok_pdf = 3, bok_xml = 3 where pid = 'P1'");
    db.runUpdate(
        "update down_task set bok_abs = 1, bok_pdf = 2, bok_xml = 1 where pid = 'P2'");  // failed pdf
    db.runUpdate(
        "insert into down_task(down_id, pid, bok_pdf) values ('other', 'P3', 3), ('other', 'P4', 3)");
  }
  const int content = kContentAbs | kContentPdf | kContentXml;
  EXPECT_EQ(manager->NotAvailableCounts("t", "d", content),
            (std::map<int, int>{{kContentAbs, 0}, {kContentPdf, 1}, {kContentXml, 1}}));
  EXPECT_EQ(manager->NotAvailableCounts("t", "d", kContentPdf), (std::map<int, int>{{kContentPdf, 1}}));

  EXPECT_EQ(manager->NotAvailableCounts("nosuch", "d", content), std::nullopt);
  auto gone = add("gone", 1, kTaskCompleted, content);
  std::filesystem::remove(gone->strDesFullPath);
  EXPECT_EQ(manager->NotAvailableCounts("gone", "d", content), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(gone->strDesFullPath));
  auto garbled = add("garbled", 1, kTaskCompleted, content);
  test::writeFile(garbled->strDesFullPath, std::string(4096, 'x'));
  EXPECT_EQ(manager->NotAvailableCounts("garbled", "d", content), std::nullopt);
}

TEST_F(TaskControlTest, DeletingAPartlyDoneTaskCompletesItWithWhatIsDone) {
  // Bibliographic records done, PDFs not.
  auto task = add("t", 1, kTaskPaused, 0x01 | 0x02 | DoneBit(0x01));
  manager->ctrlDownTask("id=t&downid=d", 3, 1);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted);
  EXPECT_EQ(task->iByteCheck, 0x01 | DoneBit(0x01));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"t:4"}));
  EXPECT_EQ(documentRows(*task), 2);
}

TEST_F(TaskControlTest, DeletingATaskWithNothingDoneRemovesItAndItsData) {
  auto task = add("t", 1, kTaskFailed, 0x01 | 0x02);
  manager->ctrlDownTask("id=t&downid=d", 3, 1);
  EXPECT_EQ(task->iDownStatus, kTaskDeleted);
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(documentRows(*task), 0);
  EXPECT_TRUE(std::filesystem::exists(task->strDesFullPath));
  // It stays listed until the list is loaded again.
  EXPECT_EQ(manager->taskList().count(), 1u);
}

TEST_F(TaskControlTest, DeletingKeepsDataUnlessAskedAndSparesFinishedTasks) {
  auto kept = add("keep", 1, kTaskWaiting, 0x01);
  auto done = add("done", 1, kTaskCompleted, 0x01 | DoneBit(0x01));
  auto package = add("pkg", kKindPackage, kTaskRunning);
  manager->ctrlDownTask("all", 3, 0);
  EXPECT_EQ(kept->iDownStatus, kTaskDeleted);
  EXPECT_EQ(documentRows(*kept), 2);
  EXPECT_EQ(done->iDownStatus, kTaskCompleted);
  EXPECT_EQ(package->iDownStatus, kTaskDeleted);
  EXPECT_TRUE(std::filesystem::exists(package->strDesFullPath));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"done:1"}));
}

TEST_F(TaskControlTest, DeletingAPackageWithItsDataRemovesTheFile) {
  auto package = add("pkg", kKindPackage, kTaskCompleted);
  manager->ctrlDownTask("id=pkg&downid=d", 3, 1);
  EXPECT_EQ(package->iDownStatus, kTaskDeleted);
  EXPECT_FALSE(std::filesystem::exists(package->strDesFullPath));
}

TEST_F(TaskControlTest, DeletingACompletedTaskTouchesOnlyCompletedOnes) {
  auto running = add("run", 1, kTaskRunning);
  auto done = add("done", 1, kTaskCompleted, 0x01 | DoneBit(0x01));
  manager->ctrlDownTask("id=run&downid=d", 4, 1);
  manager->ctrlDownTask("all", 4, 1);
  EXPECT_EQ(running->iDownStatus, kTaskRunning);
  EXPECT_EQ(done->iDownStatus, kTaskCompleted);
  EXPECT_EQ(documentRows(*running), 2);
  EXPECT_EQ(storedIds().size(), 2u);

  manager->ctrlDownTask("id=done&downid=d", 4, 1);
  EXPECT_EQ(done->iDownStatus, kTaskDeleted);
  EXPECT_EQ(documentRows(*done), 0);
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"run:1"}));
}

}  // namespace
}  // namespace kelda
