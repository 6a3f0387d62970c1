/*
 * Tests CommandDispatcher, which takes a forwarded command name and its values, reads the values
 * by position and type, calls the matching target method and sends answers by name to a sink. Some
 * commands run on worker threads, which WaitForWorkers and the destructor wait for. The table test
 * covers value reading and answers. Other tests cover failed transfers, token renewal, app
 * download and uninstall, login record parsing and parallel exports. The last tests cover
 * CommandThread, which runs posted commands one at a time and can drain or drop its queue on
 * shutdown.
 */
#include "bridge/command_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/command_thread.h"
#include "bridge_fakes.h"

namespace kelda {
namespace {

using test::B;
using test::I;
using test::T;
using Answers = std::vector<std::pair<std::string, ValueList>>;

// Upper bound on every wait, so a stuck worker fails the test instead of hanging the run.
constexpr auto kWorkerLimit = std::chrono::seconds(20);

// targetCalls is the target's log of "Method(args)"; answers are the (name, values) pairs the sink
// received, in order.
struct DispatchCase {
  const char* label;
  std::string name;
  ValueList values;
  std::vector<std::string> targetCalls;
  Answers answers;
};

TEST(CommandDispatcherTest, EachCommandReadsItsValuesAndAnswersAsTheTableSays) {
  const ValueList ok{T("{\"result\": 1}"), T("")};
  // Missing or wrong-typed values read as defaults. CtrlDownTask with {T("p"), T("2"), I(1)}
  // becomes CtrlDownTask(p,0,1), because a text is not an integer, and a missing third value reads
  // 0. Some commands answer "param size error." without calling the target, while getDownTask with
  // no values sends nothing at all. An export id must be text: I(7) reads as "" and the answer
  // becomes "exported ".
  const std::vector<DispatchCase> cases = {
      {"posts", "posts", {T("u"), T("b")}, {"Posts(u,b)"}, {{"posts", {T("body"), T("")}}}},
      {"posts with one value", "posts", {T("u")}, {}, {}},
      {"post", "post", {T("u"), T("b")}, {"Post(u,b)"}, {{"post", {T("body"), T("")}}}},
      {"gets", "gets", {T("u")}, {"Gets(u)"}, {{"gets", {T("body"), T("")}}}},
      {"get", "get", {T("u")}, {"Get(u)"}, {{"get", {T("body"), T("")}}}},
      {"get without values", "get", {}, {}, {}},
      {"login", "login", {T("u"), T("p"), B(true), B(false)}, {"Login(u,p,true,false)"}, {{"login", ok}}},
      {"login with missing values", "login", {T("u")}, {"Login(u,,false,false)"}, {{"login", ok}}},
      {"counters",
       "getRealTimeDownCnt",
       {},
       {"GetRealTimeDownCnt()"},
       {{"getRealTimeDownCnt", {T("{\"CntOnBIB\": 0}"), T("")}}}},
      {"show window", "showWindow", {I(3)}, {"ShowWindow(3)"}, {}},
      {"show window without values", "showWindow", {}, {}, {}},
      {"new task", "newDownTask", {T("p")}, {"NewDownTask(p)"}, {{"newDownTask", {B(true), T("")}}}},
      {"new task without values",
       "newDownTask",
       {},
       {},
       {{"newDownTask", {B(false), T("param size error.")}}}},
      {"partial re-download with two values",
       "newSubDownOnTaskNums",
       {T("a"), T("b")},
       {},
       {{"newSubDownOnTaskNums", {B(false), T("param size error.")}}}},
      {"browse", "browseTaskPatent", {T("q")}, {"BrowseTaskPatent(q)"}, {{"browseTaskPatent", ok}}},
      {"browse without values",
       "browseTaskPatent",
       {},
       {},
       {{"browseTaskPatent", {T(""), T("param size error.")}}}},
      {"control", "ctrlDownTask", {T("p"), I(2)}, {"CtrlDownTask(p,2,0)"}, {}},
      {"control with a text command", "ctrlDownTask", {T("p"), T("2"), I(1)}, {"CtrlDownTask(p,0,1)"}, {}},
      {"task list", "getDownTask", {T("q")}, {"GetDownTask(q)"}, {{"getDownTask", ok}}},
      {"task list without values sends nothing", "getDownTask", {}, {}, {}},
      {"downloaded without values still answers",
       "getTaskDownloaded",
       {},
       {"GetTaskDownloaded()"},
       {{"getTaskDownloaded", ok}}},
      {"export reads text, text, integer, integer, text",
       "exportTaskData",
       {T("7"), T("d"), T("3"), I(2), T("/out")},
       {"ExportTaskData(7,d,0,2,/out)"},
       {{"exportTaskData", {B(true), T("exported 7")}}}},
      {"export with an integer id",
       "exportTaskData",
       {I(7), T("d"), I(1), I(2), T("/out")},
       {"ExportTaskData(,d,1,2,/out)"},
       {{"exportTaskData", {B(true), T("exported ")}}}},
      {"upload", "uploadFile", {T("u"), T("/f")}, {"UploadFile(u,/f)"}, {{"uploadFile", {B(true), T("")}}}},
      {"upload with one value", "uploadFile", {T("u")}, {}, {}},
      {"download is accepted and does nothing", "downloadFile", {T("u"), T("/f")}, {}, {}},
      {"app size", "getExAppSize", {T("id=1")}, {"GetExAppSize(id=1)"}, {{"getExAppSize", ok}}},
      {"delete plan",
       "getDeletePlan",
       {T("id=a&downid=1")},
       {"GetDeletePlan(id=a&downid=1)"},
       {{"getDeletePlan", ok}}},
      {"overview",
       "getTaskOverview",
       {T(R"({"id":"a","downid":"1"})")},
       {R"(GetTaskOverview({"id":"a","downid":"1"}))"},
       {{"getTaskOverview", ok}}},
      {"apps", "getExAppDownloaded", {}, {"GetExAppDownloaded()"}, {{"getExAppDownloaded", ok}}},
      {"app refused", "downloadExApp", {T("{}")}, {"ResolveExAppDownload({})"}, {}},
      {"reset", "resetUserCfg", {T("p")}, {"ResetUserCfg(p)"}, {}},
      {"move", "move", {}, {"Move()"}, {}},
      {"unknown name", "GetId", {T("x")}, {}, {}},
      {"names are case-sensitive", "Get", {T("u")}, {}, {}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::RecordingTarget target;
    test::RecordingSink sink;
    {
      CommandDispatcher dispatcher(target, sink);
      dispatcher.Dispatch(c.name, c.values);
      ASSERT_TRUE(dispatcher.WaitForWorkers(kWorkerLimit));
    }
    EXPECT_EQ(target.calls(), c.targetCalls);
    EXPECT_EQ(sink.answers(), c.answers);
  }
}

// A failed request answers with no body, the reason and the HTTP status, so the page need not wait for its
// time-out to say what happened.
TEST(CommandDispatcherTest, FailedTransfersAnswerWithTheReasonAndStatus) {
  // Each transfer command gets a failing transfer. Its answer carries an empty body, the reason
  // text and the status as an Integer.
  for (const char* name : {"get", "gets", "post", "posts"}) {
    SCOPED_TRACE(name);
    test::RecordingTarget target;
    target.transfer = {22, "", "127.0.0.1:1 回答 HTTP 401：登录已失效", 401};
    test::RecordingSink sink;
    CommandDispatcher dispatcher(target, sink);
    // get and gets take only a URL; post and posts also need a body.
    if (name[0] == 'g') {
      dispatcher.Dispatch(name, {T("http://127.0.0.1:1/")});
    } else {
      dispatcher.Dispatch(name, {T("http://127.0.0.1:1/"), T("b")});
    }
    // Read straight after Dispatch with no WaitForWorkers call.
    ASSERT_EQ(sink.answers().size(), 1u);
    EXPECT_EQ(sink.answers()[0].first, name);
    EXPECT_EQ(sink.answers()[0].second,
              (ValueList{T(""), T("127.0.0.1:1 回答 HTTP 401：登录已失效"), ScriptValue::Integer(401)}));
  }
}

TEST(CommandDispatcherTest, RenewTokenAnswersTheNewCredentialsOrTheReason) {
  test::RecordingTarget target;
  // The target's text answer pair is passed to the page unchanged.
  target.text = {"{\"token\":\"new\",\"openID\":\"o\"}", ""};
  test::RecordingSink sink;
  CommandDispatcher dispatcher(target, sink);
  dispatcher.Dispatch("renewToken", {T("old")});
  EXPECT_EQ(target.calls(), (std::vector<std::string>{"RenewToken(old)"}));
  ASSERT_EQ(sink.answers().size(), 1u);
  EXPECT_EQ(sink.answers()[0].second, (ValueList{T("{\"token\":\"new\",\"openID\":\"o\"}"), T("")}));
}

// A resolved download makes the worker call DownloadExApp with the resolved fields and answer
// status 0. Without one, as in the "app refused" row, only ResolveExAppDownload runs and nothing
// answers.
TEST(CommandDispatcherTest, AnAcceptedAppDownloadAnswersFromItsWorker) {
  test::RecordingTarget target;
  target.resolved = ExAppDownload{12, "app"};
  test::RecordingSink sink;
  CommandDispatcher dispatcher(target, sink);
  dispatcher.Dispatch("downloadExApp", {T("{\"name\": \"x\"}")});
  ASSERT_TRUE(dispatcher.WaitForWorkers(kWorkerLimit));
  EXPECT_EQ(target.calls(),
            (std::vector<std::string>{"ResolveExAppDownload({\"name\": \"x\"})", "DownloadExApp(12,app)"}));
  EXPECT_EQ(sink.answers(), (Answers{{"downloadExApp", {T("{\"status\": 0}"), T("")}}}));
}

struct UninstallCase {
  std::string param;
  std::vector<std::string> calls;
};

// The identifier runs from the first "id=" up to the next '&', so "id=5&id=6" uninstalls 5. An
// empty identifier or no marker calls nothing, and uninstall never answers.
TEST(CommandDispatcherTest, UninstallTakesTheIdentifierAfterTheFirstIdMarker) {
  const std::vector<UninstallCase> cases = {
      {"id=12", {"UninstallExApp(12)"}},
      {"key=abc&name=x&id=12", {"UninstallExApp(12)"}},
      {"id=5&id=6", {"UninstallExApp(5)"}},
      {"id=", {}},
      {"prefix id=", {}},
      {"12", {}},
      {"", {}},
  };
  for (const UninstallCase& c : cases) {
    SCOPED_TRACE(c.param);
    test::RecordingTarget target;
    test::RecordingSink sink;
    CommandDispatcher dispatcher(target, sink);
    dispatcher.Dispatch("uninstallExApp", {T(c.param)});
    EXPECT_EQ(target.calls(), c.calls);
    EXPECT_TRUE(sink.answers().empty());
  }
}

struct LoginRecordCase {
  const char* label;
  std::string json;
  bool saved;
  // Applied to a default LoginInfo; nullptr in rows that save nothing, where it is never called.
  std::function<void(LoginInfo&)> expected;  // changes from the defaults
};

TEST(CommandDispatcherTest, SaveLoginUserInfoTakesOnlyMembersOfTheRightType) {
  // strUserName must be present, but may be empty. Each other member is taken only when its JSON
  // type fits: iDefContent needs an integer within 32 bits and flags need booleans, otherwise the
  // default stays. Texts also accept numbers, so 42 becomes "42". Broken JSON, an array or empty
  // text saves nothing, and saving never answers.
  const std::vector<LoginRecordCase> cases = {
      {"user only", R"({"strUserName": "u"})", true, [](LoginInfo& r) { r.strUserName = "u"; }},
      {"content as a number", R"({"strUserName": "u", "iDefContent": 3})", true,
       [](LoginInfo& r) {
         r.strUserName = "u";
         r.iDefContent = 3;
       }},
      {"content as a text keeps 1", R"({"strUserName": "u", "iDefContent": "3"})", true,
       [](LoginInfo& r) { r.strUserName = "u"; }},
      {"content as a fraction keeps 1", R"({"strUserName": "u", "iDefContent": 3.5})", true,
       [](LoginInfo& r) { r.strUserName = "u"; }},
      {"content beyond 32 bits keeps 1", R"({"strUserName": "u", "iDefContent": 4294967299})", true,
       [](LoginInfo& r) { r.strUserName = "u"; }},
      {"flag as a number keeps false", R"({"strUserName": "u", "bAutoLogin": 1})", true,
       [](LoginInfo& r) { r.strUserName = "u"; }},
      {"every member", R"({"strUserName": "u", "strPassword": "p", "strDefSaveDir": "/d", "bSavePass": true,
         "bAutoLogin": true, "bClosePrompt": false, "bCloseMinimize": false, "bLastLoginUser": true,
         "bDelFile": true, "bAutoDownOrder": true, "iDefContent": 63})",
       true, [](LoginInfo& r) { r = {"u", "p", "/d", true, true, false, false, true, true, true, 63}; }},
      {"texts converted from numbers", R"({"strUserName": 42, "strPassword": 7})", true,
       [](LoginInfo& r) {
         r.strUserName = "42";
         r.strPassword = "7";
       }},
      {"empty user name still saves", R"({"strUserName": ""})", true, [](LoginInfo&) {}},
      {"no user name changes nothing", R"({"strPassword": "p", "iDefContent": 3})", false, nullptr},
      {"not JSON", "{\"strUserName\": ", false, nullptr},
      {"an array", R"([{"strUserName": "u"}])", false, nullptr},
      {"empty text", "", false, nullptr},
  };
  for (const LoginRecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::RecordingTarget target;
    test::RecordingSink sink;
    CommandDispatcher dispatcher(target, sink);
    dispatcher.Dispatch("saveLoginUserInfo", {T(c.json)});
    ASSERT_EQ(target.saved.size(), c.saved ? 1u : 0u);
    if (c.saved) {
      LoginInfo expected;
      c.expected(expected);
      EXPECT_EQ(target.saved[0], expected);
    }
    EXPECT_TRUE(sink.answers().empty());
  }
}

// Holds the export of chosen ids until the test opens them; waits are bounded so a fault cannot hang the run.
class ExportGate {
 public:
  // Counts the arrival and wakes waitArrived, then blocks until this id is opened or kWorkerLimit
  // passes. Since the predicate checks m_open, an id opened before hold does not block.
  void hold(const std::string& id) {
    std::unique_lock lock(m_mutex);
    ++m_arrived;
    m_changed.notify_all();
    m_changed.wait_for(lock, kWorkerLimit, [&] { return m_open.count(id) != 0; });
  }
  void open(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_open.insert(id);
    m_changed.notify_all();
  }
  // Returns false when fewer than count holders arrive within kWorkerLimit.
  bool waitArrived(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kWorkerLimit, [&] { return m_arrived >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<std::string> m_open;
  int m_arrived = 0;
};

// Both exports must be held at once, which proves they run in parallel. Opening "second" first
// makes its answer arrive first, so answers follow finish order rather than dispatch order.
TEST(CommandDispatcherTest, ExportsRunInParallelAndAnswerInTheOrderTheyFinish) {
  test::RecordingTarget target;
  ExportGate gate;
  target.exportHook = [&](const std::string& id) { gate.hold(id); };
  test::RecordingSink sink;
  CommandDispatcher dispatcher(target, sink);

  dispatcher.Dispatch("exportTaskData", {T("first"), T("d"), I(1), I(1), T("/a")});
  dispatcher.Dispatch("exportTaskData", {T("second"), T("d"), I(1), I(1), T("/b")});
  ASSERT_TRUE(gate.waitArrived(2)) << "both exports run at the same time";

  gate.open("second");
  ASSERT_EQ(sink.waitForCount(1).size(), 1u);
  gate.open("first");
  ASSERT_TRUE(dispatcher.WaitForWorkers(kWorkerLimit));
  EXPECT_EQ(sink.answers(), (Answers{{"exportTaskData", {B(true), T("exported second")}},
                                     {"exportTaskData", {B(true), T("exported first")}}}));
}

TEST(CommandDispatcherTest, WaitForWorkersGivesUpAtItsDeadlineAndTheDestructorStillJoins) {
  test::RecordingTarget target;
  ExportGate gate;
  target.exportHook = [&](const std::string& id) { gate.hold(id); };
  test::RecordingSink sink;
  {
    CommandDispatcher dispatcher(target, sink);
    dispatcher.Dispatch("exportTaskData", {T("slow"), T("d"), I(1), I(1), T("/a")});
    ASSERT_TRUE(gate.waitArrived(1));
    // A zero deadline returns false while the export is still held. Opening the gate before
    // leaving the scope lets the destructor's join complete.
    EXPECT_FALSE(dispatcher.WaitForWorkers(std::chrono::milliseconds(0)));
    gate.open("slow");
  }
  EXPECT_EQ(sink.answers().size(), 1u) << "the worker finished before the dispatcher went away";
}

// A target that notes how many commands run at once.
class OverlapTarget : public test::RecordingTarget {
 public:
  TextAnswer GetTaskDownloaded(const std::string& param) override {
    // Raises maxRunning to now unless a higher value is already stored. On failure
    // compare_exchange_weak reloads seen, so the loop ends once seen >= now or the store succeeds.
    int now = ++m_running;
    int seen = maxRunning.load();
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    // Only the parameter named in blockOn waits on the gate; the default "none" matches no posted
    // parameter here.
    if (blockOn == param) gate.hold(param);
    TextAnswer answer = RecordingTarget::GetTaskDownloaded(param);
    --m_running;
    return answer;
  }
  std::atomic<int> maxRunning{0};
  std::string blockOn = "none";
  ExportGate gate;

 private:
  std::atomic<int> m_running{0};
};

TEST(CommandThreadTest, RunsCommandsOneAtATimeInArrivalOrder) {
  OverlapTarget target;
  test::RecordingSink sink;
  CommandDispatcher dispatcher(target, sink);
  CommandThread commands(dispatcher);
  std::vector<std::string> expectedCalls;
  Answers expectedAnswers;
  // 40 posts; Shutdown with Pending::Run drains all of them first, so calls and answers follow
  // post order and never overlap (maxRunning 1).
  for (int i = 0; i < 40; ++i) {
    const std::string param = std::to_string(i);
    ASSERT_TRUE(commands.Post("getTaskDownloaded", {T(param)}));
    expectedCalls.push_back("GetTaskDownloaded(" + param + ")");
    expectedAnswers.push_back({"getTaskDownloaded", {T("{\"result\": 1}"), T("")}});
  }
  ASSERT_TRUE(commands.Shutdown(CommandThread::Pending::Run, kWorkerLimit));
  EXPECT_EQ(target.calls(), expectedCalls);
  EXPECT_EQ(sink.answers(), expectedAnswers);
  EXPECT_EQ(target.maxRunning.load(), 1);
  EXPECT_FALSE(commands.Post("getTaskDownloaded", {T("late")})) << "no command is taken after shutdown";
}

TEST(CommandThreadTest, ShutdownDropsQueuedCommandsAndIsBoundedWhileOneStillRuns) {
  OverlapTarget target;
  target.blockOn = "busy";
  test::RecordingSink sink;
  CommandDispatcher dispatcher(target, sink);
  {
    CommandThread commands(dispatcher);
    commands.Post("getTaskDownloaded", {T("busy")});
    ASSERT_TRUE(target.gate.waitArrived(1));
    commands.Post("getTaskDownloaded", {T("queued")});
    // "busy" is still held, so a zero deadline fails. Pending::Drop discards "queued", so after
    // the gate opens only the busy command has reached the target.
    EXPECT_FALSE(commands.Shutdown(CommandThread::Pending::Drop, std::chrono::milliseconds(0)));
    target.gate.open("busy");
  }
  EXPECT_EQ(target.calls(), std::vector<std::string>{"GetTaskDownloaded(busy)"});
}

}  // namespace
}  // namespace kelda
