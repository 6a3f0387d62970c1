/*
 * Tests the task model of DownTaskManager with no threads running: checking and storing the JSON
 * of a new task, the windowed task list the page reads, the downloaded-count reply, and a further
 * download on a completed task, plus LockedValue's version check and TaskList's choice of the next
 * waiting task. TaskModelTest loads user "u" in SetUp, and its add() gives each task a database
 * path in the sandbox unless the JSON names one. It then returns the last list entry.
 * TaskWindowTest and SubDownTest build their tasks on that fixture. The tests read results back
 * through the manager's replies, the world's stored rows and the task databases opened with the
 * settings' key.
 */
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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

// Poco's extract throws when the top value is not an object, so a reply that is a JSON array or a
// bare value fails the test here.
Poco::JSON::Object::Ptr ParseReply(const std::string& text) {
  Poco::JSON::Parser parser;
  return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Keeps the ids in reply order, so comparing the vector checks both which tasks were chosen and in
// what order.
std::vector<std::string> ResultIds(const Poco::JSON::Object::Ptr& reply) {
  std::vector<std::string> ids;
  auto results = reply->getArray("results");
  for (std::size_t i = 0; i < results->size(); ++i)
    ids.push_back(results->getObject(i)->getValue<std::string>("id"));
  return ids;
}

// A manager with the user's databases open and no threads: the page's functions alone.
class TaskModelTest : public ::testing::Test {
 protected:
  // Every TaskModelTest case calls newDownTask, which needs the user's databases open. ASSERT in
  // SetUp stops the test before its body when loading fails.
  void SetUp() override { ASSERT_TRUE(manager->LoadUserTasks("u")); }

  // A task of `json`; one that names no destination gets a database path in the sandbox.
  std::shared_ptr<TaskInfoNew> add(std::string json) {
    // The search matches the quoted key anywhere in the text. The insert goes just before the last
    // character, the closing brace. For example, {"id":"a"} becomes
    // {"id":"a","desFullPath":"<sandbox>/tasks/1.pt"}. The counter is raised first, so the first
    // task's file is tasks/1.pt.
    if (json.find("\"desFullPath\"") == std::string::npos)
      json.insert(json.size() - 1, R"(,"desFullPath":")" + taskDbPath(std::to_string(++m_added)) + "\"");
    std::string err;
    EXPECT_TRUE(manager->newDownTask(json, err)) << err;
    // newDownTask appends at the end of the list, so after it succeeds the last entry is the task
    // just added.
    return manager->taskList().at(manager->taskList().count() - 1);
  }

  // EXPECT rather than ASSERT: a failed read is reported and gives an empty vector, and the
  // caller's checks go on.
  std::vector<DownTaskRecord> storedRows() {
    std::vector<DownTaskRecord> rows;
    EXPECT_TRUE(world.databases.GetDownTaskInfo(rows));
    return rows;
  }

  // Each name yields its own file under tasks/, so tasks in one test never share a database unless
  // the test asks for it.
  std::string taskDbPath(const std::string& name) { return box.folderText() + "tasks/" + name + ".pt"; }

  Sandbox box;
  EngineWorld world{box, test::ClosedLoopbackUrl(), test::ClosedLoopbackUrl()};
  std::unique_ptr<DownTaskManager> manager = world.makeManager();
  int m_added = 0;
};

// Counts worked out from an earlier reading of a task's record (the statistics pass) are stored only when no
// run changed them meanwhile; otherwise they would put stale counts over the run's.
TEST(LockedValueTest, AValueWorkedOutFromAnEarlierReadingIsStoredOnlyIfNothingChangedIt) {
  LockedValue<ContentCountMap> counts;
  // The version taken before any change still matches at the first updateIf, so that update is
  // applied.
  const uint64_t before = counts.version();
  EXPECT_TRUE(counts.updateIf(before, [](ContentCountMap& map) { map["abs"] = {0, 30}; }));

  // Taken the way the statistics pass takes it: the version at the time it read the counts.
  const uint64_t read = counts.version();
  counts.update([](ContentCountMap& map) { map["abs"].iOk = 30; });  // a run finished its documents
  // update() raised the version, so a value worked out from the earlier reading is refused. The
  // run's count of 30 done stays in place of the stale 0.
  EXPECT_FALSE(counts.updateIf(read, [](ContentCountMap& map) { map["abs"] = {0, 30}; }));
  EXPECT_EQ(counts.get().at("abs"), (ContentCount{30, 30}));
  // set() also moves the version on, so even after the map is cleared the old reading stays
  // refused.
  counts.set({});
  EXPECT_FALSE(counts.updateIf(read, [](ContentCountMap& map) { map["abs"] = {0, 30}; }));
}

TEST(TaskListTest, ATaskWhoseReportsAreBeingSentWaitsForThem) {
  TaskList list;
  auto task = std::make_shared<TaskInfoNew>();
  task->strId = "t";
  task->strDownID = "d";
  task->iDownType = 1;
  task->iDownStatus = kTaskWaiting;
  list.add(task);
  // The flag is set after add(), so the list must check it when it picks a task, not only when the
  // task is added.
  task->bReportsDraining = true;
  EXPECT_EQ(list.takeNextWaiting(TaskList::RunnableKinds::kAll), nullptr) << "a run beside the report drain";
  EXPECT_EQ(task->iDownStatus, kTaskWaiting) << "the task lost its place";
  task->bReportsDraining = false;
  // takeNextWaiting marks the task it returns as running itself; the caller does not change the
  // status.
  EXPECT_EQ(list.takeNextWaiting(TaskList::RunnableKinds::kAll), task);
  EXPECT_EQ(task->iDownStatus, kTaskRunning);
}

TEST_F(TaskModelTest, NewDownTaskTakesTextsOfAnyJsonKindAndNumbers) {
  struct Case {
    const char* param;
    int sumPat;
    double total;
    double have;
    const char* id;
  };
  // Numbers as text or booleans do not cause a refusal here: "3" and false for dblTotal read as 0,
  // and id 7 becomes "7". The downStatus of 4 that the first case sends is ignored.
  const Case cases[] = {
      {R"({"id":"a","downid":"1","downStatus":4,"sumPat":12,"byteCheck":3})", 12, 0.0, 0.0, "a"},
      {R"({"id":"b","downid":"1","byteCheck":1,"dblTotal":12})", 0, 12.0, 0.0, "b"},
      {R"({"id":7,"downid":"1","byteCheck":1,"dblTotal":"3","dblHave":2.5})", 0, 0.0, 2.5, "7"},
      {R"({"id":"c","downid":true,"byteCheck":1,"dblTotal":false})", 0, 0.0, 0.0, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    auto task = add(c.param);
    // Whatever status the JSON carries, a new task enters the list waiting.
    EXPECT_EQ(task->iDownStatus, kTaskWaiting);
    EXPECT_EQ(task->iSumPat, c.sumPat);
    EXPECT_EQ(task->rDlTotal, c.total);
    EXPECT_EQ(task->rDlHave, c.have);
    EXPECT_EQ(task->strId, c.id);
  }
  // Every task is stored as waiting, with the progress of the current run (none yet).
  auto rows = storedRows();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (const auto& row : rows) {
    EXPECT_EQ(row.iDownStatus, kTaskWaiting);
    EXPECT_EQ(row.rDlHave, 0.0);
  }
}

TEST_F(TaskModelTest, NewDownTaskSelectsCountsAndWritesTheReplyCompactInOrder) {
  auto task =
      add(R"({"id":"a","downid":"d","downType":1,"byteCheck":3,"sumPat":12,"dblTotal":12,)"
          R"("srchExpr":"名称=电池","fileDes":"x\"y","subscribe":2,"desFullPath":"/data/./a//a.pt"})");
  // byteCheck 3 gives the two keys abs and pdf, each with 0 done and sumPat's 12 selected.
  const ContentCountMap expected = {{"abs", {0, 12}}, {"pdf", {0, 12}}};
  EXPECT_EQ(task->mapContentCount.get(), expected);

  // Primed with a value so the check below shows that a good reply clears it.
  std::string err = "stale";
  // The reply writes every key in a fixed order with no spaces. srchExpr is sent back empty
  // although the task has one. fileDes keeps its escaped quote, and "/data/./a//a.pt" comes back
  // as "/data/a/a.pt".
  EXPECT_EQ(
      manager->getDownTask("getType=0&from=0&to=10", err),
      R"({"total":1,"from":0,"to":10,"results":[{"id":"a","downid":"d","topicid":"","srchExpr":"",)"
      R"("downStatus":1,"downType":1,"subscribe":2,"downUrl":"","dbs":"","prsValue":"","fileDes":"x\"y",)"
      R"("desFullPath":"/data/a/a.pt","downOKTime":"","beginTime":"","endTime":"","sumPat":12,"byteCheck":3,)"
      R"("dblTotal":12,"dblHave":0}]})");
  EXPECT_EQ(err, "");
}

// A value of the wrong type or out of range, a task no executor can run or one whose data would land
// nowhere or somewhere unintended is refused whole, with the reason, instead of being stored and then
// "completed" having done nothing.
TEST_F(TaskModelTest, NewDownTaskRefusesWhatCannotRunAsSent) {
  // Every refused case names this path, so the check after the loop shows that no refusal created
  // its database.
  const std::string path = taskDbPath("r");
  const std::string ok = R"("desFullPath":")" + path + R"(")";
  // Each reason is matched exactly, including the value as sent. A string, a fraction, null, a
  // boolean or an array where an integer belongs gives "(not a 32-bit integer)", and so does 2.0,
  // which the message prints as 2.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"a","downid":"1","downType":99,"byteCheck":1,)" + ok + "}", "downType is invalid: 99"},
      {R"({"id":"b","downid":"1","downType":0,"byteCheck":1,)" + ok + "}", "downType is invalid: 0"},
      {R"({"id":"c","downid":"1","downType":1,"byteCheck":4294967297,)" + ok + "}",
       "byteCheck is invalid: 4294967297 (not a 32-bit integer)"},
      {R"({"id":"d","downid":"1","downType":1,"byteCheck":-1,)" + ok + "}", "byteCheck is invalid: -1"},
      {R"({"id":"e","downid":"1","downType":1,"byteCheck":"63",)" + ok + "}",
       R"(byteCheck is invalid: "63" (not a 32-bit integer))"},
      {R"({"id":"e","downid":"1","downType":1,"byteCheck":1.5,)" + ok + "}",
       "byteCheck is invalid: 1.5 (not a 32-bit integer)"},
      {R"({"id":"e","downid":"1","downType":1,"byteCheck":null,)" + ok + "}",
       "byteCheck is invalid: null (not a 32-bit integer)"},
      {R"({"id":"e","downid":"1","downType":1,)" + ok + "}", "byteCheck is invalid: 0 (no content selected)"},
      {R"({"id":"e","downid":"1","downType":1,"byteCheck":64,)" + ok + "}",
       "byteCheck is invalid: 64 (bits outside the content types)"},
      {R"({"id":"e","downid":"1","downType":1,"byteCheck":1073807363,)" + ok + "}",
       "byteCheck is invalid: 1073807363 (bits outside the content types)"},
      {R"({"id":"e","downid":"1","downType":1,"byteCheck":131073,)" + ok + "}",
       "byteCheck is invalid: 131073 (a done bit without its content bit)"},
      {R"({"id":"f","downid":"1","downType":1,"byteCheck":1,"sumPat":-5,)" + ok + "}",
       "sumPat is invalid: -5 (below 0)"},
      {R"({"id":"f","downid":"1","downType":1,"byteCheck":1,"sumPat":"abc",)" + ok + "}",
       R"(sumPat is invalid: "abc" (not a 32-bit integer))"},
      {R"({"id":"f","downid":"1","downType":1,"byteCheck":1,"sumPat":"12",)" + ok + "}",
       R"(sumPat is invalid: "12" (not a 32-bit integer))"},
      {R"({"id":"f","downid":"1","downType":1,"byteCheck":1,"sumPat":true,)" + ok + "}",
       "sumPat is invalid: true (not a 32-bit integer)"},
      {R"({"id":"g","downid":"1","downType":"1","byteCheck":1,)" + ok + "}",
       R"(downType is invalid: "1" (not a 32-bit integer))"},
      {R"({"id":"g","downid":"1","downStatus":[],"byteCheck":1,)" + ok + "}",
       "downStatus is invalid: [] (not a 32-bit integer)"},
      {R"({"id":"g","downid":"1","subscribe":2.0,"byteCheck":1,)" + ok + "}",
       "subscribe is invalid: 2 (not a 32-bit integer)"},
      {R"({"id":null,"downid":"1","byteCheck":1,)" + ok + "}", "id is empty"},
      {R"({"id":"h","downid":"","byteCheck":1,)" + ok + "}", "downid is empty"},
      {R"({"id":"h","downid":"1","byteCheck":1})", "desFullPath is empty"},
      {R"({"id":"h","downid":"1","byteCheck":1,"desFullPath":""})", "desFullPath is empty"},
      {R"({"id":"h","downid":"1","byteCheck":1,"desFullPath":"t.pt"})",
       "desFullPath must be an absolute path: t.pt"},
      {R"({"id":"h","downid":"1","byteCheck":1,"desFullPath":"../t.pt"})",
       "desFullPath must be an absolute path: ../t.pt"},
      {R"({"id":"h","downid":"1","byteCheck":1,"desFullPath":"/data/a/../../etc/t.pt"})",
       R"(desFullPath must not contain "..": /data/a/../../etc/t.pt)"},
      {R"({"id":"h","downid":"1","byteCheck":1,"desFullPath":"/data/a/"})",
       "desFullPath names no file: /data/a/"},
      {R"({"id":"h","downid":"1","byteCheck":1,"desFullPath":"/data/a\u0000b.pt"})",
       std::string("desFullPath must be an absolute path: /data/a") + '\0' + "b.pt"},
  };
  // Each refused task is refused whole: nothing is listed, no row is stored and the database file
  // is not made.
  for (const auto& [param, expected] : cases) {
    SCOPED_TRACE(param);
    std::string err;
    EXPECT_FALSE(manager->newDownTask(param, err));
    EXPECT_EQ(err, expected);
  }
  EXPECT_EQ(manager->taskList().count(), 0u);
  EXPECT_TRUE(storedRows().empty());
  EXPECT_FALSE(std::filesystem::exists(path));

  // A done bit comes only with its content bit; a package has no content types.
  auto task = add(R"({"id":"e","downid":"1","downType":1,"byteCheck":65539})");
  // 65539 is accepted and kept as 0x10003. 131073, refused above, is a done bit whose content bit
  // is missing.
  EXPECT_EQ(task->iByteCheck, 0x10003);
  // Unlike a downType 1 task, a package with no byteCheck is accepted; it has no content types to
  // select.
  add(R"({"id":"p","downid":"1","downType":2})");
}

// Both ids key the list and the stored rows: a second task under them would take the first one's row and
// leave its database behind, unlisted.
TEST_F(TaskModelTest, NewDownTaskRefusesIdsAlreadyInTheList) {
  // The first task's description and path are what must survive the refused duplicate below.
  auto first = add(R"({"id":"a","downid":"1","byteCheck":1,"fileDes":"first"})");
  std::string err;
  EXPECT_FALSE(manager->newDownTask(
      R"({"id":"a","downid":"1","byteCheck":2,"fileDes":"second","desFullPath":"/data/b.pt"})", err));
  // The reason names both ids as id/downid.
  EXPECT_EQ(err, "task id exists: a/1");
  auto rows = storedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].strFileDes, "first");
  EXPECT_EQ(rows[0].strDesFullPath, first->strDesFullPath);
  // The same id with another download id is another task.
  add(R"({"id":"a","downid":"2","byteCheck":1})");
  // The earlier refusal left the list untouched, so the count is the first task plus this one.
  EXPECT_EQ(manager->taskList().count(), 2u);
}

TEST_F(TaskModelTest, NewDownTaskRefusesWhatIsNoJsonObject) {
  // A cut-off object, plain text, a JSON array and empty text are all refused. Only a non-empty
  // reason is required, not its wording.
  for (const char* param : {"{\"id\":", "not json", "[1,2]", ""}) {
    SCOPED_TRACE(param);
    std::string err;
    EXPECT_FALSE(manager->newDownTask(param, err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(manager->taskList().count(), 0u);
  EXPECT_TRUE(storedRows().empty());
}

TEST_F(TaskModelTest, NumberListStoresOneRowPerDistinctNumber) {
  struct Case {
    int kind;
    const char* sumPat;  // member text, empty for none
    int expectedSumPat;
    const char* column;
  };
  // With no sumPat given, the count of distinct numbers (3) takes its place. A sumPat that is
  // given (10) is kept. Kind 6 writes the publication_number column and kind 7 writes
  // application_number.
  const Case cases[] = {{6, "", 3, "publication_number"},
                        {7, "", 3, "application_number"},
                        {6, R"("sumPat":10,)", 10, "publication_number"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string downid = "d" + std::to_string(++n);
    const std::string path = taskDbPath(downid);
    // The list mixes commas, "\n", "\r\n", spaces, a tab, an empty piece and two repeats. It
    // yields the three numbers CN1A, CN2B and CN3C.
    auto task = add(std::string(R"({"id":"n","downid":")") + downid + R"(","downType":)" +
                    std::to_string(c.kind) + "," + c.sumPat + R"("byteCheck":1,"desFullPath":")" + path +
                    R"(","numberList":"CN1A, CN2B\nCN1A,,CN3C\r\n\tCN2B"})");
    EXPECT_EQ(task->iSumPat, c.expectedSumPat);

    CppSQLite3DB db(world.settings.databaseKey);
    db.open(path);
    // Ordering by the number column makes the comparison independent of the insert order.
    auto statement =
        db.prepare(std::string("select pid, ") + c.column + " from down_task where down_id = ? order by 2");
    statement.bindText(1, downid);
    std::vector<std::string> numbers;
    for (auto q = statement.runQuery(); !q.atEnd(); q.next()) {
      // Rows made from a number list carry no pid.
      EXPECT_EQ(q.textAt(0), "");
      numbers.push_back(q.textAt(1));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"CN1A", "CN2B", "CN3C"}));
    auto des = db.prepare("select sum, down_content from down_des where down_id = ?");
    des.bindText(1, downid);
    auto q = des.runQuery();
    ASSERT_FALSE(q.atEnd());
    // down_des keeps one row per task: sum is the distinct count, and down_content is the
    // byteCheck sent (1).
    EXPECT_EQ(q.intAt(0), 3);
    EXPECT_EQ(q.intAt(1), 1);
  }
}

TEST_F(TaskModelTest, NumberListThatCannotBeStoredCreatesNoTask) {
  std::string err;
  test::writeFile(box.path("file"), "x");
  // The first case names no destination and is refused as "desFullPath is empty". The second puts
  // the database under a plain file, where no folder can be made.
  const std::string params[] = {R"({"id":"n","downid":"1","downType":6,"numberList":"CN1A"})",
                                R"({"id":"n","downid":"1","downType":7,"numberList":"CN1A","desFullPath":")" +
                                    box.folderText() + R"(file/t.pt"})"};
  for (const auto& param : params) {
    SCOPED_TRACE(param);
    EXPECT_FALSE(manager->newDownTask(param, err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(manager->taskList().count(), 0u);
}

// Five tasks t0 to t4 in list order, each with the same search text, which no window reply may
// show. Statuses and finish times are set in memory after add(), so only the list sees them.
class TaskWindowTest : public TaskModelTest {
 protected:
  void SetUp() override {
    TaskModelTest::SetUp();
    // List order t0..t4; the page sees them last-added first.
    const std::pair<int, const char*> tasks[] = {{kTaskCompleted, "2024-01-02 10:00:00"},
                                                 {kTaskWaiting, ""},
                                                 {kTaskPaused, ""},
                                                 {kTaskCompleted, "2024-03-01 08:00:00"},
                                                 {kTaskDeleted, ""}};
    int n = 0;
    for (const auto& [status, okTime] : tasks) {
      auto task = add(R"({"id":"t)" + std::to_string(n++) +
                      R"(","downid":"d","byteCheck":1,"srchExpr":"secret-expr"})");
      task->iDownStatus = status;
      task->strDownOKTime.set(okTime);
    }
  }
};

TEST_F(TaskWindowTest, WindowsSelectAndOrderTasks) {
  struct Case {
    const char* param;
    int total;
    std::vector<std::string> ids;
  };
  // getType=0 covers all five, deleted t4 included, newest first: t4 t3 t2 t1 t0. The window takes
  // positions from up to but not including to, so 0..2 gives t4 t3, 3..10 is cut to t1 t0, and
  // 2..2 is empty. getType=1 holds the waiting t1 and the paused t2. The order of the parameters
  // does not matter.
  const Case cases[] = {
      {"getType=0&from=0&to=2", 5, {"t4", "t3"}}, {"getType=0&from=3&to=10", 5, {"t1", "t0"}},
      {"getType=0&from=2&to=2", 5, {}},           {"getType=1&from=0&to=10", 2, {"t2", "t1"}},
      {"getType=1&from=1&to=2", 2, {"t1"}},       {"getType=2&from=0&to=1", 2, {"t3", "t0"}},
      {"getType=2&from=1&to=5", 0, {}},           {"getType=0&to=1&from=0", 5, {"t4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    std::string err = "stale";
    const std::string text = manager->getDownTask(c.param, err);
    EXPECT_EQ(err, "");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("secret-expr"), std::string::npos);
    auto reply = ParseReply(text);
    EXPECT_EQ(reply->getValue<int>("total"), c.total);
    EXPECT_EQ(ResultIds(reply), c.ids);
  }
}

TEST_F(TaskWindowTest, InvalidWindowsGiveNoJsonAndAReason) {
  // getType outside 0 to 2, from above to and a negative from each give a reason without a period.
  // A missing to, or no parameters at all, gives the reason with a period.
  const std::pair<const char*, const char*> cases[] = {
      {"getType=3&from=0&to=1", "getType is invalid"},  {"getType=-1&from=0&to=1", "getType is invalid"},
      {"getType=0&from=5&to=1", "strParam is invalid"}, {"getType=0&from=-1&to=1", "strParam is invalid"},
      {"getType=0&from=0", "strParam is invalid."},     {"", "strParam is invalid."},
  };
  for (const auto& [param, reason] : cases) {
    SCOPED_TRACE(param);
    std::string err;
    EXPECT_EQ(manager->getDownTask(param, err), "");
    EXPECT_EQ(err, reason);
  }
}

TEST_F(TaskModelTest, DownloadedCountsOfAPackageUseStreamFormatting) {
  auto task = add(R"({"id":"w","downid":"1","downType":2,"dblTotal":2000000,"dblHave":1.2,)"
                  R"("desFullPath":")" +
                  box.folderText() + R"(pkg.zip"})");
  // The task's message is handed back through the out parameter alongside the JSON.
  task->strMsg.set("额度不足");
  std::string message;
  // Package counts are printed as a stream prints doubles by default, so 2000000 appears as
  // "2e+06". The ratio is dblHave over dblTotal: 1.2 / 2000000 = 0.0000006. A task that is not
  // running reports -1 seconds remaining.
  EXPECT_EQ(
      manager->getTaskDownloaded("id=w&downid=1", message),
      R"({"total":"2e+06","id":"w","downid":"1","detail":[{"typeName":"weekzip","sumOK":"2","sumSel":"2e+06"}],)"
      // A package's progress in bytes; a task that does not run has no speed and no time left.
      R"("progress":{"basis":"bytes","ratio":0.0000006,"bytesPerSecond":0,"elapsedSeconds":0,"remainingSeconds":-1}})");
  EXPECT_EQ(message, "额度不足");

  // Completed: the size of the file on disk, in kilobytes rounded up.
  test::writeFile(box.path("pkg.zip"), std::string(3073, 'x'));
  task->iDownStatus = kTaskCompleted;
  auto reply = ParseReply(manager->getTaskDownloaded("id=w&downid=1", message));
  EXPECT_EQ(reply->getArray("detail")->getObject(0)->getValue<std::string>("sumOK"), "4");
}

TEST_F(TaskModelTest, DownloadedCountsOfOtherKindsFollowTheContentKeys) {
  // byteCheck 63 selects six content types. sumPat 1234567 becomes each type's selected count.
  auto task = add(R"({"id":"t","downid":"1","downType":1,"byteCheck":63,"sumPat":1234567})");
  task->mapContentCount.update([](ContentCountMap& counts) { counts["pdf"].iOk = 17; });
  std::string message = "stale";
  auto reply = ParseReply(manager->getTaskDownloaded("id=t&downid=1", message));
  EXPECT_EQ(message, "");
  auto detail = reply->getArray("detail");
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < detail->size(); ++i)
    keys.push_back(detail->getObject(i)->getValue<std::string>("typeName"));
  // The keys come back in alphabetical order, so pdf sits at index 3. Its counts are printed in
  // full rather than in a stream's short form.
  EXPECT_EQ(keys, (std::vector<std::string>{"abs", "cit", "fam", "pdf", "prs", "xml"}));
  EXPECT_EQ(detail->getObject(3)->getValue<std::string>("sumOK"), "17");
  EXPECT_EQ(detail->getObject(3)->getValue<std::string>("sumSel"), "1234567");
}

TEST_F(TaskModelTest, DownloadedCountsRefuseBadSelectors) {
  add(R"({"id":"t","downid":"1","byteCheck":1})");
  // A missing id or downid, or "all", gives one reason. An empty value gives another. An unknown
  // task gives an empty reply with the message cleared.
  const std::pair<const char*, const char*> cases[] = {
      {"id=t", "strParam is invalid, please check."}, {"downid=1", "strParam is invalid, please check."},
      {"all", "strParam is invalid, please check."},  {"id=&downid=1", "err, strParam is empty"},
      {"id=t&downid=", "err, strParam is empty"},     {"id=x&downid=1", ""},
  };
  for (const auto& [param, expected] : cases) {
    SCOPED_TRACE(param);
    std::string message = "stale";
    EXPECT_EQ(manager->getTaskDownloaded(param, message), "");
    EXPECT_EQ(message, expected);
  }
}

class SubDownTest : public TaskModelTest {
 protected:
  // The task is completed, with byteCheck 0x10003 and three stored numbers P1 to P3, each with
  // bok_pdf set to 1. The sub-download tests start from that state.
  void SetUp() override {
    TaskModelTest::SetUp();
    path = taskDbPath("sub");
    task = add(R"({"id":"s","downid":"1","downType":1,"byteCheck":65539,"sumPat":3,"desFullPath":")" + path +
               R"("})");
    task->iDownStatus = kTaskCompleted;
    CppSQLite3DB db(world.settings.databaseKey);
    ASSERT_TRUE(OpenTopicDB(path, db, world.reporter));
    std::vector<StoredNumber> rows(3);
    for (int i = 0; i < 3; ++i) rows[i].pid = "P" + std::to_string(i + 1);
    std::string err;
    ASSERT_EQ(manager->taskDbOperations().PatPubAppNumToDB(db, rows, "1", err), 0) << err;
    db.runUpdate("update down_task set bok_pdf = 1");
  }

  // The rows come back ordered by pid, so the vector lines up as P1, P2, P3.
  std::vector<int> pdfStatuses() {
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(path);
    std::vector<int> statuses;
    for (auto q = db.runQuery("select bok_pdf from down_task order by pid"); !q.atEnd(); q.next())
      statuses.push_back(q.intAt(0));
    return statuses;
  }

  std::string path;
  std::shared_ptr<TaskInfoNew> task;
};

TEST_F(SubDownTest, NumbersRequestThoseDocumentsAgain) {
  std::string err;
  ASSERT_TRUE(
      manager->newSubDownOnTaskNums(R"({"id":"s","downid":"1","byteCheck":2,"numberList":"P1,P3"})", err))
      << err;
  // Only the named rows P1 and P3 change their bok_pdf, to 10; P2 keeps 1.
  EXPECT_EQ(pdfStatuses(), (std::vector<int>{10, 1, 10}));
  // The extra content goes in iSubByteCheck and in the stored row, while the task's own byteCheck
  // stays as it was. The task returns to waiting so that a run picks it up.
  EXPECT_EQ(task->iSubByteCheck, 2);
  EXPECT_EQ(task->iByteCheck, 65539);
  EXPECT_EQ(task->iDownStatus, kTaskWaiting);
  EXPECT_EQ(task->mapContentCount.get().at("pdf"), (ContentCount{0, 5}));
  EXPECT_EQ(storedRows().at(0).iSubByteCheck, 2);
}

TEST_F(SubDownTest, WithoutNumbersTheWholeTaskGetsTheContent) {
  std::string err;
  // With an empty number list the content bit is added to the task's own byteCheck, and xml gets
  // sumPat's 3 to fetch.
  ASSERT_TRUE(manager->newSubDownOnTaskNums(R"({"id":"s","downid":"1","byteCheck":4,"numberList":""})", err))
      << err;
  EXPECT_EQ(task->iByteCheck, 65539 | 4);
  EXPECT_EQ(task->mapContentCount.get().at("xml"), (ContentCount{0, 3}));
  EXPECT_EQ(storedRows().at(0).iByteCheck, 65539 | 4);
  // No row's pdf status changes, since no numbers were named.
  EXPECT_EQ(pdfStatuses(), (std::vector<int>{1, 1, 1}));
}

TEST_F(SubDownTest, FailuresReplyWithTheirTexts) {
  // A bad byteCheck is reported here without the "(not a 32-bit integer)" note that newDownTask
  // adds. An unknown task fails at the lookup of its destination path.
  const std::pair<const char*, const char*> cases[] = {
      {"{bad", "ParseSubDownParam err."},
      {R"({"id":"s","downid":"1","byteCheck":-1,"numberList":""})", "byteCheck is invalid: -1"},
      {R"({"id":"s","downid":"1","byteCheck":4294967298,"numberList":"P1"})",
       "byteCheck is invalid: 4294967298"},
      {R"({"id":"none","downid":"1","byteCheck":2,"numberList":"P1"})", "getOneTaskDestPath failed."},
  };
  for (const auto& [param, expected] : cases) {
    SCOPED_TRACE(param);
    std::string err;
    EXPECT_FALSE(manager->newSubDownOnTaskNums(param, err));
    EXPECT_EQ(err, expected);
  }
  // Each refused request leaves the task as SetUp made it: completed, with its byteCheck unchanged
  // and its pdf rows untouched.
  EXPECT_EQ(task->iDownStatus, kTaskCompleted);
  // No done bit was set by a refused request.
  EXPECT_EQ(task->iByteCheck, 65539);
  EXPECT_EQ(pdfStatuses(), (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace kelda
