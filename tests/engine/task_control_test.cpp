/*
 * Drives the task manager's control commands directly, with no manager threads, on tasks stored
 * through newDownTask. Each non-package task has a topic database holding two document rows. Both
 * service URLs point at a closed loopback address. ctrlDownTask takes a parameter string, a
 * command and a flag. In these tests command 1 starts, 2 pauses, 3 deletes, and 4 deletes
 * completed tasks, and a flag of 1 asks for the task's data to go too. DataRemovalTest adds
 * helpers that create files and rows naming them. It checks the counts getDeletePlan reports
 * against what the deletion then removes or keeps.
 */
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
  // Every test starts from the stored tasks of user u, loaded into the manager's list.
  void SetUp() override { ASSERT_TRUE(manager->LoadUserTasks("u")); }

  // A task of `kind` with the given status and content bits, stored, with two documents in its database.
  std::shared_ptr<TaskInfoNew> add(const std::string& id, int kind, int status, int byteCheck = 3) {
    // Packages get a .zip path and every other kind gets a .pt topic database, all under the
    // sandbox's tasks folder.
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
      // The database is opened with the settings key, and two number rows, P1 and P2, are written
      // under down id "d". documentRows later counts exactly these rows.
      CppSQLite3DB db(world.settings.databaseKey);
      EXPECT_TRUE(OpenTopicDB(path, db, world.reporter));
      std::vector<StoredNumber> rows(2);
      rows[0].pid = "P1";
      rows[1].pid = "P2";
      EXPECT_EQ(manager->taskDbOperations().PatPubAppNumToDB(db, rows, "d", err), 0) << err;
    }
    auto task = manager->taskList().find(id, "d");
    // The status is set only in memory. The stored row keeps the status newDownTask wrote, which
    // storedIds reads back as 1.
    task->iDownStatus = status;
    return task;
  }

  std::vector<std::string> storedIds() {
    std::vector<DownTaskRecord> rows;
    EXPECT_TRUE(world.databases.GetDownTaskInfo(rows));
    std::vector<std::string> ids;
    // Each stored row becomes "id:status", in the order the database returns the rows.
    for (const auto& row : rows) ids.push_back(row.strId + ":" + std::to_string(row.iDownStatus));
    return ids;
  }

  int documentRows(const TaskInfoNew& task) {
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(task.strDesFullPath);
    // Counts only the rows of down id 'd', so rows that other downloads keep in the same file are
    // left out.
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
  // Pausing ("ALL" or "") turns statuses 1 and 2 into 3. Starting "all" turns only 3 into 1, so
  // status 5 stays, while starting f alone does turn its 5 into 1. A parameter missing id or
  // downid, one with an empty value, or command 9 leaves every status unchanged.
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
    // The statuses are reset before each case, so no case builds on the one before it.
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
  // Four damages: halve the file, overwrite it with the same number of 'Z' bytes, empty it, or
  // delete it.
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
    // The list entry shows no documents held and the damaged flag for the task.
    EXPECT_NE(list.find(R"("dblHave":0,"damaged":true})"), std::string::npos) << list;
    std::string message;
    manager->getTaskDownloaded(key, message);
    EXPECT_EQ(message, "任务数据库损坏或缺失：" + path);
    // Made waiting only so the test can check that takeNextWaiting skips a damaged task. It is put
    // back to completed before the real start.
    task->iDownStatus = kTaskWaiting;
    EXPECT_EQ(manager->taskList().takeNextWaiting(TaskList::RunnableKinds::kAll), nullptr)
        << "a damaged task ran";
    task->iDownStatus = kTaskCompleted;

    manager->ctrlDownTask(key, 1, 0);
    EXPECT_EQ(task->iDownStatus, kTaskWaiting);
    EXPECT_EQ(task->iByteCheck, 1) << "nothing counts as done any more";
    EXPECT_FALSE(fs::exists(path));
    // The damaged file is moved aside to a ".damaged" name, except in the deleted case, where
    // there is no file to keep.
    EXPECT_EQ(fs::exists(path + ".damaged"), std::string(name) != "deleted");
    manager->getTaskDownloaded(key, message);
    EXPECT_EQ(message, "");
    // After the start, the same task is the one handed out as next to run.
    EXPECT_EQ(manager->taskList().takeNextWaiting(TaskList::RunnableKinds::kAll), task);
  }

  // A publication-number task is not rebuilt on start: it stays completed and damaged, and no new
  // file appears.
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
    // Only a bok value of 3 counts as not available. pdf gets one (P1; P2's 2 is a failed pdf),
    // xml gets one (P1), and abs gets none. The two rows of down id 'other' would raise the pdf
    // count to three if they were counted.
    db.runUpdate("update down_task set bok_abs = 1, bok_pdf = 3, bok_xml = 3 where pid = 'P1'");
    db.runUpdate(
        "update down_task set bok_abs = 1, bok_pdf = 2, bok_xml = 1 where pid = 'P2'");  // failed pdf
    db.runUpdate(
        "insert into down_task(down_id, pid, bok_pdf) values ('other', 'P3', 3), ('other', 'P4', 3)");
  }
  const int content = kContentAbs | kContentPdf | kContentXml;
  EXPECT_EQ(manager->NotAvailableCounts("t", "d", content),
            (std::map<int, int>{{kContentAbs, 0}, {kContentPdf, 1}, {kContentXml, 1}}));
  // Only the types asked for appear as keys in the result.
  EXPECT_EQ(manager->NotAvailableCounts("t", "d", kContentPdf), (std::map<int, int>{{kContentPdf, 1}}));

  // An unknown task, a missing database or an unreadable one gives nullopt. The missing case also
  // does not create the file.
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
  // Deleting with data keeps what is done: the undone 0x02 content is dropped, the task becomes
  // completed and is stored as 4, and both document rows remain.
  manager->ctrlDownTask("id=t&downid=d", 3, 1);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted);
  EXPECT_EQ(task->iByteCheck, 0x01 | DoneBit(0x01));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"t:4"}));
  EXPECT_EQ(documentRows(*task), 2);
}

TEST_F(TaskControlTest, DeletingATaskWithNothingDoneRemovesItAndItsData) {
  auto task = add("t", 1, kTaskFailed, 0x01 | 0x02);
  // With nothing done, the task is deleted outright: its stored row goes, and so does its
  // database, which no other task uses.
  manager->ctrlDownTask("id=t&downid=d", 3, 1);
  EXPECT_EQ(task->iDownStatus, kTaskDeleted);
  EXPECT_TRUE(storedIds().empty());
  // No other task keeps rows in its database, so the database goes too.
  EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath));
  // It stays listed until the list is loaded again.
  EXPECT_EQ(manager->taskList().count(), 1u);
}

TEST_F(TaskControlTest, DeletingKeepsDataUnlessAskedAndSparesFinishedTasks) {
  auto kept = add("keep", 1, kTaskWaiting, 0x01);
  auto done = add("done", 1, kTaskCompleted, 0x01 | DoneBit(0x01));
  auto package = add("pkg", kKindPackage, kTaskRunning);
  // With flag 0, the waiting task is deleted but keeps its rows. The completed task is spared. The
  // running package is deleted but its zip stays. Only "done" remains stored, still with its
  // stored status 1.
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
  // A package deleted with flag 1 loses its zip file.
  manager->ctrlDownTask("id=pkg&downid=d", 3, 1);
  EXPECT_EQ(package->iDownStatus, kTaskDeleted);
  EXPECT_FALSE(std::filesystem::exists(package->strDesFullPath));
}

TEST_F(TaskControlTest, DeletingACompletedTaskTouchesOnlyCompletedOnes) {
  auto running = add("run", 1, kTaskRunning);
  auto done = add("done", 1, kTaskCompleted, 0x01 | DoneBit(0x01));
  // Command 4 leaves the running task alone. Given "all", it touches neither task here, so both
  // databases and both stored rows remain.
  manager->ctrlDownTask("id=run&downid=d", 4, 1);
  manager->ctrlDownTask("all", 4, 1);
  EXPECT_EQ(running->iDownStatus, kTaskRunning);
  EXPECT_EQ(done->iDownStatus, kTaskCompleted);
  EXPECT_EQ(documentRows(*running), 2);
  EXPECT_EQ(storedIds().size(), 2u);

  // Naming the completed task deletes it, together with its database and its stored row.
  manager->ctrlDownTask("id=done&downid=d", 4, 1);
  EXPECT_EQ(done->iDownStatus, kTaskDeleted);
  EXPECT_FALSE(std::filesystem::exists(done->strDesFullPath));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"run:1"}));
}

// Tasks that download into one folder share the files of their common documents; deleting one with its data
// removes only what no remaining task names, and only below its own PDF/ and XML/ folders.
class DataRemovalTest : public TaskControlTest {
 protected:
  // Paths are relative to the sandbox folder. file() creates the parent folders and a file with
  // text in it, and returns the full path.
  std::string path(const std::string& relative) { return box.folderText() + relative; }
  std::string file(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    test::writeFile(path(relative), "content");
    return path(relative);
  }
  // A row of the task naming the files, under a pid of its own.
  void names(const TaskInfoNew& task, const std::string& pid, const std::string& pdf,
             const std::string& xml = {}) {
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(task.strDesFullPath);
    // Bound parameters carry the task's own down id, so the row belongs to that download even when
    // databases are shared.
    auto statement =
        db.prepare("insert into down_task(down_id, pid, pdf_path, xml_path) values (?, ?, ?, ?)");
    statement.bindText(1, task.strDownID);
    statement.bindText(2, pid);
    statement.bindText(3, pdf);
    statement.bindText(4, xml);
    statement.runUpdate();
  }
  std::string plan(const std::string& param) {
    std::string error;
    const std::string text = manager->getDeletePlan(param, error);
    // An empty plan text means failure, and it is turned into "error: " plus the message so tests
    // compare one string.
    return text.empty() ? "error: " + error : text;
  }
  bool exists(const std::string& relative) { return std::filesystem::exists(path(relative)); }
};

TEST_F(DataRemovalTest, SharedFilesStayAndOnlyTheTasksOwnFoldersAreTouched) {
  auto a = add("A", 1, kTaskCompleted, 0x06);
  auto b = add("B", 1, kTaskCompleted, 0x02);
  auto gone = add("Gone", 1, kTaskDeleted, 0x02);
  std::filesystem::create_directories(path("tasks/PDF/FM"));
  std::filesystem::create_directories(path("outside"));
  // A link inside the PDF folder that points outside the task's folders; removal must not follow
  // it.
  std::filesystem::create_symlink(path("outside"), path("tasks/PDF/FM/link"));

  struct Case {
    const char* file;         // a file A names
    const char* alsoNamedBy;  // another task naming it, or null
    bool stays;
  };
  const Case cases[] = {
      {"tasks/PDF/FM/1/shared.PDF", "B", true},
      {"tasks/PDF/FM/2/own.PDF", nullptr, false},
      {"tasks/XML/FM/2/own.XML", nullptr, false},
      {"tasks/PDF/FM/3/deleted-task.PDF", "Gone", false},
      {"tasks/unrelated.PDF", nullptr, true},
      {"outside/victim.PDF", nullptr, true},
      {"tasks/PDF/../../outside/dotdot.PDF", nullptr, true},
      {"tasks/PDF/FM/link/through-link.PDF", nullptr, true},
  };
  const std::map<std::string, std::shared_ptr<TaskInfoNew>> others{{"B", b}, {"Gone", gone}};
  int row = 0;
  for (const auto& c : cases) {
    const std::string name = file(c.file);
    // Each case gets its own pid. When another task names the same file, it uses the same pid in
    // its own database.
    const std::string pid = "R" + std::to_string(row++);
    const bool xml = std::string(c.file).ends_with(".XML");
    names(*a, pid, xml ? "" : name, xml ? name : "");
    if (c.alsoNamedBy) names(*others.at(c.alsoNamedBy), pid, name);
  }
  // The path of a PDF the service did not have: not counted, and its empty folder goes.
  std::filesystem::create_directories(path("tasks/PDF/FM/4"));
  // This file is never created, so the plan does not count it, but its empty folder is still
  // removed.
  names(*a, "R9", path("tasks/PDF/FM/4/never-arrived.PDF"));
  // Three are removed (own.PDF, own.XML, and the one only the deleted task Gone names). One is
  // kept for B. Four lie outside the task's PDF/ and XML/ folders: unrelated, victim, dotdot and
  // through-link.
  EXPECT_EQ(plan("id=A&downid=d"),
            R"({"remove":3,"keep":1,"keptFor":["B"],"outside":4,"databases":1,"databasesKept":0})");
  manager->ctrlDownTask("id=A&downid=d", 4, 1);

  for (const auto& c : cases) EXPECT_EQ(exists(c.file), c.stays) << c.file;
  EXPECT_FALSE(std::filesystem::exists(a->strDesFullPath));
  EXPECT_TRUE(std::filesystem::exists(b->strDesFullPath));
  // B keeps its two rows from add plus the R0 row naming the shared file.
  EXPECT_EQ(documentRows(*b), 3);
  // The folders the removed files leave empty go; those still holding a file, or the link, stay.
  EXPECT_FALSE(exists("tasks/PDF/FM/2"));
  EXPECT_FALSE(exists("tasks/PDF/FM/3"));
  EXPECT_FALSE(exists("tasks/PDF/FM/4"));
  EXPECT_FALSE(exists("tasks/XML"));
  EXPECT_TRUE(exists("tasks/PDF/FM/1"));
  EXPECT_TRUE(exists("outside"));
  EXPECT_EQ(a->strMsg.get(),
            "已删除 3 个文件；1 个文件仍被任务 B 使用，已保留；4 个文件不在任务的文件夹中，未删除");
}

TEST_F(DataRemovalTest, ADatabaseSharedByTwoDownloadsStaysUntilTheLastOneGoes) {
  auto first = add("S", 1, kTaskCompleted, 0x02);
  // A later download of the same subscription keeps its rows in the same database.
  std::string err;
  ASSERT_TRUE(manager->newDownTask(R"({"id":"S","downid":"e","downType":1,"byteCheck":2,"desFullPath":")" +
                                       first->strDesFullPath + R"("})",
                                   err))
      << err;
  auto second = manager->taskList().find("S", "e");
  second->iDownStatus = kTaskCompleted;
  names(*first, "R1", file("tasks/PDF/FM/1/a.PDF"));
  names(*second, "R1", file("tasks/PDF/FM/1/a.PDF"));
  names(*second, "R2", file("tasks/PDF/FM/2/b.PDF"));

  // Deleting both at once removes every file and the database.
  EXPECT_EQ(plan("all"), R"({"remove":2,"keep":0,"keptFor":[],"outside":0,"databases":1,"databasesKept":0})");
  // Deleting only "d" removes nothing. a.PDF stays because download "e" of the same id S still
  // names it, and the database stays because it still holds e's rows.
  EXPECT_EQ(plan("id=S&downid=d"),
            R"({"remove":0,"keep":1,"keptFor":["S"],"outside":0,"databases":0,"databasesKept":1})");

  manager->ctrlDownTask("id=S&downid=d", 4, 1);
  EXPECT_TRUE(exists("tasks/PDF/FM/1/a.PDF"));
  ASSERT_TRUE(std::filesystem::exists(first->strDesFullPath));
  // d's own rows are gone, even though the file remains.
  EXPECT_EQ(documentRows(*first), 0);
  EXPECT_EQ(first->strMsg.get(),
            "已删除 0 个文件；1 个文件仍被任务 S 使用，已保留；任务数据库仍被其他任务使用，已保留");

  // Once the last download goes, both files, the emptied PDF folder and the database are removed.
  manager->ctrlDownTask("id=S&downid=e", 4, 1);
  EXPECT_FALSE(exists("tasks/PDF"));
  EXPECT_FALSE(std::filesystem::exists(first->strDesFullPath));
  EXPECT_EQ(second->strMsg.get(), "已删除 2 个文件");
}

TEST_F(DataRemovalTest, OnlyAFolderNamedAsTheDatabaseGoesWithIt) {
  const struct {
    const char* database;
    const char* folder;
    bool folderGoes;
  } cases[] = {
      {"own/own.pt", "own", true},
      {"mine/task.pt", "mine", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    const std::string id = c.folder;
    std::string err;
    ASSERT_TRUE(manager->newDownTask(R"({"id":")" + id + R"(","downid":"d","downType":1,"byteCheck":2,)" +
                                         R"("desFullPath":")" + path(c.database) + R"("})",
                                     err))
        << err;
    std::filesystem::create_directories(path(c.folder));
    {
      CppSQLite3DB db(world.settings.databaseKey);
      ASSERT_TRUE(OpenTopicDB(path(c.database), db, world.reporter));
    }
    // In both cases the database and the folder's PDF subtree are removed. Only the test on the
    // folder itself differs.
    names(*manager->taskList().find(id, "d"), "R1", file(std::string(c.folder) + "/PDF/FM/1/a.PDF"));
    manager->ctrlDownTask("id=" + id + "&downid=d", 3, 1);
    EXPECT_FALSE(exists(c.database));
    EXPECT_FALSE(exists(std::string(c.folder) + "/PDF"));
    EXPECT_EQ(exists(c.folder), !c.folderGoes);
  }
}

TEST_F(DataRemovalTest, ATaskWhoseDatabaseCannotBeReadKeepsEveryFileOfTheFolder) {
  auto a = add("A", 1, kTaskCompleted, 0x02);
  auto garbled = add("Garbled", 1, kTaskCompleted, 0x02);
  names(*a, "R1", file("tasks/PDF/FM/1/a.PDF"));
  test::writeFile(garbled->strDesFullPath, std::string(4096, 'x'));
  // Garbled's database cannot be read, so it might name any file in the folder. A's file is kept
  // and attributed to Garbled.
  EXPECT_EQ(plan("id=A&downid=d"),
            R"({"remove":0,"keep":1,"keptFor":["Garbled"],"outside":0,"databases":1,"databasesKept":0})");
  manager->ctrlDownTask("id=A&downid=d", 4, 1);
  EXPECT_TRUE(exists("tasks/PDF/FM/1/a.PDF"));

  // An unknown task and a parameter without downid both make getDeletePlan fail, with these
  // messages.
  EXPECT_EQ(plan("id=nosuch&downid=d"), "error: no such task");
  EXPECT_EQ(plan("id=A"), "error: strParam is invalid, please check.");
}

}  // namespace
}  // namespace kelda
