/*
 * Tests the path of a page call through CallRecognizer. Each call either answers at once from
 * local members, whose fake records "name(args)", or is forwarded once through the recording
 * forwarder. A forwarded call with a trailing function keeps that function in a CallbackTable
 * slot. Later tests feed answers through CallbackTable::Deliver to check slot sharing, context
 * release, separation by browser and value conversion. Other tests check the generated kdApp
 * script against kKdAppMembers, and run PlatformLocalMembers over a sandboxed home and config
 * folder.
 */
#include "bridge/call_recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/callback_table.h"
#include "bridge/kdapp_script.h"
#include "bridge/local_members.h"
#include "bridge_fakes.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::B;
using test::D;
using test::Forwarded;
using test::I;
using test::L;
using test::T;

// Default browser and context for the fixture's call helper; the slot tests that need several
// pages or browsers pass their own.
constexpr BrowserId kBrowser = 7;
constexpr ContextId kContext = 70;

class CallRecognizerTest : public ::testing::Test {
 protected:
  // Runs the fixture's recognizer, so any stored callback lands in the shared callbacks table that
  // the test then delivers into.
  CallOutcome call(const std::string& name, const ValueList& arguments, BrowserId browser = kBrowser,
                   ContextId context = kContext) {
    return recognizer.Execute(name, arguments, {browser, context});
  }
  // Wraps a throwaway recording callback as a Function value; use the overload below when the test
  // must inspect the calls later.
  ScriptValue fn() { return ScriptValue::Function(std::make_shared<test::RecordingCallback>()); }
  ScriptValue fn(const std::shared_ptr<test::RecordingCallback>& callback) {
    return ScriptValue::Function(callback);
  }

  test::FakeLocalMembers local;
  test::RecordingForwarder forwarder;
  CallbackTable callbacks;
  // Declared after local, forwarder and callbacks, so those members are constructed before the
  // recognizer that takes them.
  CallRecognizer recognizer{local, forwarder, callbacks};
};

// One forwarding row: result is what Execute returns at once, and storesCallback says whether the
// call put a function into the table.
struct ForwardCase {
  const char* label;
  std::string name;
  ValueList arguments;  // a Function value stands where the page passes a function
  ValueList forwarded;  // the values the message carries
  // A default ScriptValue stands for undefined, which is what every row with no matching signature
  // expects.
  ScriptValue result;
  bool storesCallback;
};

// Every call here leaves the page: it is forwarded exactly once, by its own name, with the values its
// signature lists, or with none when no signature matches.
TEST_F(CallRecognizerTest, ForwardedCallsCarryTheValuesTheirSignatureLists) {
  const ScriptValue f = fn();
  const ScriptValue undefined;
  // Rows that break a signature forward an empty list, return undefined and store nothing. For
  // example post with {T("u"), I(1), f} fails because the body is an integer. The exportTaskData
  // rows show conversion: integers, doubles, booleans and texts keep their type, while Null,
  // undefined, Other and a non-final function each become T("").
  const std::vector<ForwardCase> cases = {
      {"callback only", "getRealTimeDownCnt", {f}, {}, B(true), true},
      {"integer", "showWindow", {I(5)}, {I(5)}, B(true), false},
      {"showWindow with a text", "showWindow", {T("5")}, {}, undefined, false},
      {"text without callback", "uninstallExApp", {T("id=3")}, {T("id=3")}, B(true), false},
      {"sign-in record", "saveLoginUserInfo", {T("{}")}, {T("{}")}, B(true), false},
      {"reset", "resetUserCfg", {T("p")}, {T("p")}, B(true), false},
      {"get", "get", {T("http://a/"), f}, {T("http://a/")}, B(true), true},
      {"get without callback", "get", {T("http://a/")}, {}, undefined, false},
      {"gets", "gets", {T("u"), f}, {T("u")}, B(true), true},
      {"task query", "getDownTask", {T("{}"), f}, {T("{}")}, B(true), true},
      {"new task", "newDownTask", {T("{\"a\":1}"), f}, {T("{\"a\":1}")}, B(true), true},
      {"app size", "getExAppSize", {T("id=1"), f}, {T("id=1")}, B(true), true},
      {"folder chooser with a callback", "selectFolder", {T("Pick"), f}, {T("Pick")}, B(true), true},
      {"delete plan", "getDeletePlan", {T("all"), f}, {T("all")}, B(true), true},
      {"post", "post", {T("u"), T("d"), f}, {T("u"), T("d")}, B(true), true},
      {"upload", "uploadFile", {T("u"), T("/p"), f}, {T("u"), T("/p")}, B(true), true},
      {"download is accepted", "downloadFile", {T("u"), T("/p"), f}, {T("u"), T("/p")}, B(true), true},
      {"post with an integer body", "post", {T("u"), I(1), f}, {}, undefined, false},
      {"task control", "ctrlDownTask", {T("p"), I(1), I(0)}, {T("p"), I(1), I(0)}, B(true), false},
      {"task control with a fraction", "ctrlDownTask", {T("p"), D(1.5), I(0)}, {}, undefined, false},
      {"login answers later and returns nothing",
       "login",
       {T("u"), T("p"), B(true), B(false), f},
       {T("u"), T("p"), B(true), B(false)},
       undefined,
       true},
      {"login with a number for a flag", "login", {T("u"), T("p"), I(1), B(false), f}, {}, undefined, false},
      {"export values keep their own types",
       "exportTaskData",
       {I(12), T("d1"), T("3"), ScriptValue::Null(), D(2.5), f},
       {I(12), T("d1"), T("3"), T(""), D(2.5)},
       B(true),
       true},
      {"export values that are lists or functions",
       "exportTaskData",
       {ScriptValue::Other(), f, B(true), ScriptValue(), T("/out"), f},
       {T(""), T(""), B(true), T(""), T("/out")},
       B(true),
       true},
      {"export without a function last",
       "exportTaskData",
       {I(1), I(2), I(3), I(4), I(5), I(6)},
       {},
       undefined,
       false},
      {"global function", "NativeLogin", {}, {}, undefined, false},
      {"global function with arguments", "NativeLogin", {T("x")}, {}, undefined, false},
      {"member without signature", "sendMessage", {T("a"), T("b")}, {}, undefined, false},
      {"GetId", "GetId", {}, {}, undefined, false},
      {"move", "move", {}, {}, undefined, false},
      {"names are case-sensitive", "NewGUID", {}, {}, undefined, false},
      {"local member with a wrong count", "getAdapterInfo", {T("x")}, {}, undefined, false},
      {"openFile with a number", "openFile", {T("/a"), I(5)}, {}, undefined, false},
      {"log with a function", "log", {f}, {}, undefined, false},
      {"four arguments", "get", {T("a"), T("b"), T("c"), f}, {}, undefined, false},
      {"seven arguments", "exportTaskData", {I(1), I(2), I(3), I(4), I(5), I(6), f}, {}, undefined, false},
  };
  // Each row gets a fresh CallbackTable and recognizer so stored functions don't add up across
  // rows; the shared forwarder is cleared instead.
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.label);
    forwarder.sent.clear();
    CallbackTable fresh;
    CallRecognizer recognizerOfCase{local, forwarder, fresh};
    CallOutcome outcome = recognizerOfCase.Execute(c.name, c.arguments, {kBrowser, kContext});
    EXPECT_EQ(outcome.result, c.result);
    // ASSERT ends this row before sent[0] is read when nothing was forwarded.
    ASSERT_EQ(forwarder.sent.size(), 1u);
    EXPECT_EQ(forwarder.sent[0], (Forwarded{kBrowser, c.name, c.forwarded}));
    EXPECT_EQ(fresh.size(), c.storesCallback ? 1u : 0u);
  }
  // None of these names may reach a local member. gtest builds the streamed message only on
  // failure, when calls is non-empty, so front() is valid there.
  EXPECT_TRUE(local.calls.empty()) << local.calls.front();
}

// One local row: setUp edits a fresh fake before the call, and expectedCall is the single record
// the fake must hold afterwards.
struct LocalCase {
  const char* label;
  std::string name;
  ValueList arguments;
  std::function<void(test::FakeLocalMembers&)> setUp;
  std::string expectedCall;
  ScriptValue result;
};

// Local members answer at once and never leave the page; the readers that find nothing give undefined.
TEST_F(CallRecognizerTest, LocalMembersAnswerAtOnce) {
  const ScriptValue undefined;
  // Leaves the fake's defaults, which supply the answers the rows expect, such as the adapter text
  // and the GUID.
  auto none = [](test::FakeLocalMembers&) {};
  // Readers that find nothing answer undefined, but newGUID with a cleared GUID still answers
  // T(""). selectFolder with a non-function second value stays local, while the forwarding rows
  // send it out when a function follows.
  const std::vector<LocalCase> cases = {
      {"adapter", "getAdapterInfo", {}, none, "getAdapterInfo()", T("eth0@0A-1B-2C-3D-4E-5F@10.0.0.2")},
      {"no adapter", "getAdapterInfo", {}, [](auto& l) { l.adapter.clear(); }, "getAdapterInfo()", undefined},
      {"settings", "getIniInfo", {}, none, "getIniInfo()", T("{\"homePage\": \"\"}")},
      {"no settings", "getIniInfo", {}, [](auto& l) { l.iniInfo.clear(); }, "getIniInfo()", undefined},
      {"history", "getHisLogin", {}, none, "getHisLogin()", T("{\"HisUser\": []}")},
      {"no history", "getHisLogin", {}, [](auto& l) { l.hisLogin.clear(); }, "getHisLogin()", undefined},
      {"autorun", "getAutoRun", {}, [](auto& l) { l.autoRun = true; }, "getAutoRun()", B(true)},
      {"guid", "newGUID", {}, none, "newGUID()", T("6B29FC40-CA47-1067-B31D-00DD010662DA")},
      {"failed guid is still an answer", "newGUID", {}, [](auto& l) { l.guid.clear(); }, "newGUID()", T("")},
      {"exe folder", "getCurExeParDir", {}, none, "getCurExeParDir()", T("/opt/kelda/")},
      {"open url", "openUrl", {T("http://x/")}, none, "openUrl(http://x/)", undefined},
      {"folder chosen",
       "selectFolder",
       {T("Pick")},
       [](auto& l) { l.chosenFolder = "/home/u/d"; },
       "selectFolder(Pick)",
       T("/home/u/d")},
      {"folder picker cancelled", "selectFolder", {T("Pick")}, none, "selectFolder(Pick)", undefined},
      {"folder picker through the wrapper without a callback",
       "selectFolder",
       {T("Pick"), ScriptValue()},
       [](auto& l) { l.chosenFolder = "/home/u/d"; },
       "selectFolder(Pick)",
       T("/home/u/d")},
      {"open folder fails",
       "openFolder",
       {T("/nope")},
       [](auto& l) { l.opened = false; },
       "openFolder(/nope)",
       B(false)},
      {"file deleted", "deleteFile", {T("/f")}, none, "deleteFile(/f)", B(true)},
      {"file not deleted",
       "deleteFile",
       {T("/f")},
       [](auto& l) { l.deleted = false; },
       "deleteFile(/f)",
       undefined},
      {"task list path",
       "getDownTaskFilePath",
       {T("ann")},
       none,
       "getDownTaskFilePath(ann)",
       T("/data/users/ann/DownTask.db")},
      {"script log", "log", {T("hello")}, none, "log(hello)", undefined},
      {"autorun flag passed as given", "setAutoRun", {B(false)}, none, "setAutoRun(false)", B(true)},
      {"open file", "openFile", {T("/a b"), T("-x")}, none, "openFile(/a b,-x)", B(true)},
  };
  // A fresh fake per row keeps one row's setUp from reaching the next. The quiet forwarder proves
  // that no local call leaves the page.
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::FakeLocalMembers fake;
    c.setUp(fake);
    test::RecordingForwarder quiet;
    CallbackTable table;
    CallRecognizer recognizerOfCase{fake, quiet, table};
    CallOutcome outcome = recognizerOfCase.Execute(c.name, c.arguments, {kBrowser, kContext});
    EXPECT_EQ(outcome.result, c.result);
    // Exactly one local call, with its arguments, per Execute.
    EXPECT_EQ(fake.calls, std::vector<std::string>{c.expectedCall});
    EXPECT_TRUE(quiet.sent.empty());
  }
}

// Both calls come from the same browser before any answer, so the second function replaces the
// first in the one "get" slot. Delivery does not use up the slot, so both answers reach the second
// callback.
TEST_F(CallRecognizerTest, TwoQuickCallsShareOneSlotAndBothAnswersReachTheSecondCallback) {
  auto first = std::make_shared<test::RecordingCallback>();
  auto second = std::make_shared<test::RecordingCallback>();
  call("get", {T("http://a/"), fn(first)});
  call("get", {T("http://b/"), fn(second)});
  ASSERT_EQ(callbacks.size(), 1u);

  // Deliver returns true when a slot exists for this name and browser.
  EXPECT_TRUE(callbacks.Deliver("get", kBrowser, {T("body a"), T("")}));
  EXPECT_TRUE(callbacks.Deliver("get", kBrowser, {T("body b"), T("")}));

  EXPECT_TRUE(first->calls.empty());
  EXPECT_EQ(second->calls, (std::vector<ValueList>{{T("body a"), T("")}, {T("body b"), T("")}}));
}

// Deliver returns false before any call, and afterwards for another browser or another name. It
// returns true twice for the matching pair, since the slot stays.
TEST_F(CallRecognizerTest, AnAnswerWithoutSlotIsDroppedAndTheSlotStaysAfterDelivery) {
  auto callback = std::make_shared<test::RecordingCallback>();
  EXPECT_FALSE(callbacks.Deliver("getDownTask", kBrowser, {T("x"), T("")}));
  call("getDownTask", {T("{}"), fn(callback)});
  EXPECT_FALSE(callbacks.Deliver("getDownTask", kBrowser + 1, {T("x"), T("")}));
  EXPECT_FALSE(callbacks.Deliver("getTaskDownloaded", kBrowser, {T("x"), T("")}));
  EXPECT_TRUE(callbacks.Deliver("getDownTask", kBrowser, {T("1"), T("")}));
  EXPECT_TRUE(callbacks.Deliver("getDownTask", kBrowser, {T("2"), T("")}));
  EXPECT_EQ(callback->calls.size(), 2u);
}

// Answer values keep their text and their nested list structure. Other, functions and undefined
// become Null, both inside lists and at the top level: L({I(1), L(...), Other}) arrives as
// L({I(1), L(...), Null}).
TEST_F(CallRecognizerTest, AnswerValuesAreConvertedForTheScript) {
  auto callback = std::make_shared<test::RecordingCallback>();
  call("getDownTask", {T("{}"), fn(callback)});
  callbacks.Deliver("getDownTask", kBrowser,
                    {T("json"), L({I(1), L({B(true), D(0.5)}), ScriptValue::Other()}), ScriptValue::Null(),
                     ScriptValue::Other(), fn(), ScriptValue()});
  ASSERT_EQ(callback->calls.size(), 1u);
  EXPECT_EQ(callback->calls[0],
            (ValueList{T("json"), L({I(1), L({B(true), D(0.5)}), ScriptValue::Null()}), ScriptValue::Null(),
                       ScriptValue::Null(), ScriptValue::Null(), ScriptValue::Null()}));
}

// Contexts 1 and 2 share a browser. Releasing 1 removes only its "get" entry, and a call from
// context 3 then makes a new slot that receives only the answers delivered after it.
TEST_F(CallRecognizerTest, ReleasedContextDropsLateAnswersAndANewPageGetsOnlyItsOwn) {
  auto oldPage = std::make_shared<test::RecordingCallback>();
  auto otherFrame = std::make_shared<test::RecordingCallback>();
  call("get", {T("http://a/"), fn(oldPage)}, kBrowser, 1);
  call("getDownTask", {T("{}"), fn(otherFrame)}, kBrowser, 2);

  callbacks.ReleaseContext(1);
  // The only "get" slot belonged to the released context, so this answer has nowhere to go.
  EXPECT_FALSE(callbacks.Deliver("get", kBrowser, {T("late"), T("")}));
  EXPECT_EQ(callbacks.size(), 1u) << "entries of other contexts stay";

  auto newPage = std::make_shared<test::RecordingCallback>();
  call("get", {T("http://a/"), fn(newPage)}, kBrowser, 3);
  callbacks.Deliver("get", kBrowser, {T("fresh"), T("")});
  EXPECT_TRUE(oldPage->calls.empty());
  EXPECT_EQ(newPage->calls, (std::vector<ValueList>{{T("fresh"), T("")}}));
  callbacks.Deliver("getDownTask", kBrowser, {T("tasks"), T("")});
  EXPECT_EQ(otherFrame->calls.size(), 1u);
}

// The same name from two browsers gives two entries, and an answer for browser 2 reaches only that
// browser's function.
TEST_F(CallRecognizerTest, TwoBrowsersKeepSeparateSlots) {
  auto one = std::make_shared<test::RecordingCallback>();
  auto two = std::make_shared<test::RecordingCallback>();
  call("getDownTask", {T("{}"), fn(one)}, 1, 10);
  call("getDownTask", {T("{}"), fn(two)}, 2, 20);
  EXPECT_EQ(callbacks.size(), 2u);
  callbacks.Deliver("getDownTask", 2, {T("for two"), T("")});
  EXPECT_TRUE(one->calls.empty());
  EXPECT_EQ(two->calls, (std::vector<ValueList>{{T("for two"), T("")}}));
}

// A callback that calls the same member again replaces the slot it is running from; the running function must
// stay alive until it returns.
TEST_F(CallRecognizerTest, ACallbackMayReplaceItsOwnSlotWhileItRuns) {
  auto first = std::make_shared<test::RecordingCallback>();
  auto replacement = std::make_shared<test::RecordingCallback>();
  std::weak_ptr<test::RecordingCallback> watch = first;
  // Captures by reference. During delivery, the callback calls get again, which replaces the very
  // slot it is running from.
  first->onInvoke = [&] {
    call("get", {T("http://again/"), fn(replacement)});
    EXPECT_FALSE(watch.expired());
  };
  // After first.reset() the table holds the only strong reference. watch stays alive inside
  // onInvoke only because the running function is kept until it returns.
  call("get", {T("http://a/"), fn(first)});
  first.reset();
  callbacks.Deliver("get", kBrowser, {T("1"), T("")});
  // Once the slot has been replaced, this second answer goes to the replacement alone.
  callbacks.Deliver("get", kBrowser, {T("2"), T("")});
  EXPECT_TRUE(watch.expired()) << "the replaced callback is released once it has returned";
  EXPECT_EQ(replacement->calls, (std::vector<ValueList>{{T("2"), T("")}}));
}

// The wrappers are what the page calls; a typo in one breaks that member for every page.
TEST(KdAppScriptTest, EveryMemberWrapsItsNativeFunctionWithTheSameParameters) {
  // The script must begin with the declaration guard; rfind(prefix, 0) returns 0 only when the
  // text starts with that prefix.
  const std::string script(KdAppExtensionScript());
  EXPECT_EQ(script.rfind("var kdApp;\nif (!kdApp)", 0), 0u) << script.substr(0, 40);
  std::size_t position = 0;
  std::size_t members = 0;
  // Each table entry must have a wrapper at or after the end of the previous one, so table order
  // is enforced. Its body runs up to the next "};" and must declare the native function and return
  // it with the same parameter text.
  for (const KdAppMember& member : kKdAppMembers) {
    SCOPED_TRACE(std::string(member.name));
    const std::string name(member.name), parameters(member.parameters);
    const std::string head = "kdApp." + name + " = function(" + parameters + ") {";
    std::size_t at = script.find(head, position);
    ASSERT_NE(at, std::string::npos) << "missing or out of order";
    std::size_t end = script.find("};", at);
    const std::string body = script.substr(at, end - at);
    EXPECT_NE(body.find("native function " + name + "();"), std::string::npos);
    EXPECT_NE(body.find("return " + name + "(" + parameters + ");"), std::string::npos);
    position = end;
    ++members;
  }
  EXPECT_EQ(members, kKdAppMembers.size());
  // Counts every "kdApp." in the script. Each wrapper head adds exactly one, so an equal count
  // rules out extra assignments, as well as any body that mentions kdApp. with a dot.
  std::size_t assignments = 0;
  for (std::size_t at = script.find("kdApp."); at != std::string::npos; at = script.find("kdApp.", at + 1))
    ++assignments;
  EXPECT_EQ(assignments, kKdAppMembers.size()) << "no member outside the table";
  EXPECT_EQ(kGlobalFunctionNames.size(), 1u);
  EXPECT_EQ(kGlobalFunctionNames[0], "NativeLogin");
}

// The platform members over real files: the autostart entry in a sandboxed config home and file deletion.
class PlatformLocalMembersTest : public ::testing::Test {
 protected:
  // sandbox is declared first, so it exists before env, exe and locations use it. HOME and
  // XDG_CONFIG_HOME point into it, and folderText() ends in a slash, since paths are appended
  // directly.
  PlatformLocalMembersTest()
      : env(std::map<std::string, std::string>{{"HOME", sandbox.folderText()},
                                               {"XDG_CONFIG_HOME", sandbox.path("config").string()}}),
        exe(sandbox.folderText() + "bin/kelda"),
        locations(sandbox.folderText() + "data/", sandbox.folderText() + "dl/",
                  sandbox.folderText() + "dl2/"),
        members(LocalMemberEdges{env, exe, locations, "http://api/", sandbox.folderText(), {}, {}}) {}

  test::Sandbox sandbox;
  Environment env;
  ExeLocation exe;
  DataLocations locations;
  PlatformLocalMembers members;
  test::RecordingForwarder forwarder;
  CallbackTable callbacks;
  CallRecognizer recognizer{members, forwarder, callbacks};
};

// setAutoRun is inverted: false turns autostart on and true turns it off. Each set answers true,
// and the fresh sandbox starts with autostart off.
TEST_F(PlatformLocalMembersTest, SetAutoRunWorksInvertedToGetAutoRun) {
  auto call = [&](const std::string& name, ValueList args) {
    return recognizer.Execute(name, args, {1, 1}).result;
  };
  EXPECT_EQ(call("getAutoRun", {}), B(false));
  EXPECT_EQ(call("setAutoRun", {B(false)}), B(true));
  EXPECT_EQ(call("getAutoRun", {}), B(true)) << "false turns start with the session on";
  EXPECT_EQ(call("setAutoRun", {B(true)}), B(true));
  EXPECT_EQ(call("getAutoRun", {}), B(false)) << "true turns it off";
}

// A path with backslashes still names the file written through forward slashes. The second delete
// finds nothing and answers undefined rather than false.
TEST_F(PlatformLocalMembersTest, DeleteFileTakesPagePathsAndIsUndefinedWhenNothingWasDeleted) {
  test::writeFile(sandbox.path("a.txt"), "x");
  std::string windowsStyle = sandbox.folderText() + "a.txt";
  std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
  EXPECT_EQ(recognizer.Execute("deleteFile", {T(windowsStyle)}, {1, 1}).result, B(true));
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("a.txt")));
  EXPECT_TRUE(recognizer.Execute("deleteFile", {T(windowsStyle)}, {1, 1}).result.isUndefined());
}

// The log line begins with the page text followed by a tab. getCurExeParDir answers the exe's
// folder with a trailing slash, a user name with "../" gives an empty path, and selectFolder
// answers undefined in this setup.
TEST_F(PlatformLocalMembersTest, LogAndPathsUseTheInjectedFolders) {
  recognizer.Execute("log", {T("from the page")}, {1, 1});
  EXPECT_EQ(test::readFile(sandbox.path("kd.log")).rfind("from the page\t", 0), 0u);
  EXPECT_EQ(recognizer.Execute("getCurExeParDir", {}, {1, 1}).result, T(sandbox.folderText() + "bin/"));
  EXPECT_EQ(recognizer.Execute("getDownTaskFilePath", {T("ann")}, {1, 1}).result,
            T(locations.downTaskDbPath("ann")));
  EXPECT_TRUE(recognizer.Execute("getDownTaskFilePath", {T("../x")}, {1, 1}).result.text().empty());
  EXPECT_TRUE(recognizer.Execute("selectFolder", {T("t")}, {1, 1}).result.isUndefined());
}

}  // namespace
}  // namespace kelda
