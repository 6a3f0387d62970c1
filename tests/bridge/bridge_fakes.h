/*
 * Test doubles for the bridge: short builders for script values, and fakes for the callback,
 * forwarder, local members, answer sink and command target. Each fake records what it is called
 * with and returns answers the test set beforehand. Tests set the public answer fields before
 * running, then compare the recorded call strings and values with what they expect. RecordingSink
 * and RecordingTarget guard their records with a mutex because workers call them.
 * RecordingCallback, RecordingForwarder and FakeLocalMembers take no lock, so their lists must
 * only be read while no other thread calls them.
 */
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call_recognizer.h"
#include "bridge/command_target.h"
#include "bridge/local_members.h"
#include "bridge/script_value.h"

namespace kelda::test {

// One-letter builders keep expected value lists short, as in L({T("a"), I(-3)}).
inline ScriptValue T(std::string text) {
  return ScriptValue::Text(std::move(text));
}
// Takes int32_t, so I(-2147483648) still fits while one above the maximum does not.
inline ScriptValue I(int32_t value) {
  return ScriptValue::Integer(value);
}
inline ScriptValue D(double value) {
  return ScriptValue::Double(value);
}
inline ScriptValue B(bool value) {
  return ScriptValue::Boolean(value);
}
inline ScriptValue L(ValueList values) {
  return ScriptValue::List(std::move(values));
}

// A script function that remembers every call; `onInvoke` lets a test act inside the call.
class RecordingCallback : public ScriptCallback {
 public:
  // The arguments are stored before onInvoke runs, so the hook already sees this call in `calls`.
  void Invoke(const ValueList& arguments) override {
    calls.push_back(arguments);
    if (onInvoke) onInvoke();
  }
  std::vector<ValueList> calls;
  std::function<void()> onInvoke;
};

struct Forwarded {
  BrowserId browser = 0;
  std::string name;
  ValueList values;
  // The defaulted equality lets a test compare `sent` with an expected vector directly.
  friend bool operator==(const Forwarded&, const Forwarded&) = default;
};

class RecordingForwarder : public CallForwarder {
 public:
  void Forward(BrowserId browser, const std::string& name, ValueList values) override {
    // Calls are kept in arrival order, with the values moved in.
    sent.push_back({browser, name, std::move(values)});
  }
  std::vector<Forwarded> sent;
};

// Local members with answers set by the test; every call is written to `calls` as "name(arg,arg)".
class FakeLocalMembers : public LocalMembers {
 public:
  std::string GetAdapterInfo() override { return note("getAdapterInfo()", adapter); }
  bool GetAutoRun() override { return note("getAutoRun()", autoRun); }
  std::string NewGuid() override { return note("newGUID()", guid); }
  std::string GetIniInfo() override { return note("getIniInfo()", iniInfo); }
  std::string GetHisLogin() override { return note("getHisLogin()", hisLogin); }
  std::string GetCurExeParDir() override { return note("getCurExeParDir()", exeFolder); }
  void OpenUrl(const std::string& url) override { calls.push_back("openUrl(" + url + ")"); }
  // Returns no folder unless the test has set chosenFolder.
  std::optional<std::string> SelectFolder(const std::string& title) override {
    return note("selectFolder(" + title + ")", chosenFolder);
  }
  // OpenFolder and OpenFile both answer with `opened`, so one flag controls both.
  bool OpenFolder(const std::string& path) override { return note("openFolder(" + path + ")", opened); }
  bool DeleteFile(const std::string& path) override { return note("deleteFile(" + path + ")", deleted); }
  // The answer is built from the user name rather than from a field, e.g. "u" gives
  // "/data/users/u/DownTask.db".
  std::string GetDownTaskFilePath(const std::string& user) override {
    return note("getDownTaskFilePath(" + user + ")", "/data/users/" + user + "/DownTask.db");
  }
  void Log(const std::string& text) override { calls.push_back("log(" + text + ")"); }
  // Records the requested flag and answers with autoRunChanged, but leaves autoRun as it was, so
  // getAutoRun keeps returning the field.
  bool SetAutoRun(bool flag) override {
    return note(std::string("setAutoRun(") + (flag ? "true" : "false") + ")", autoRunChanged);
  }
  bool OpenFile(const std::string& path, const std::string& parameters) override {
    return note("openFile(" + path + "," + parameters + ")", opened);
  }

  // Default answers, returned until a test overwrites them; guid is the text the host tests expect
  // from newGUID.
  std::string adapter = "eth0@0A-1B-2C-3D-4E-5F@10.0.0.2";
  bool autoRun = false;
  std::string guid = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  std::string iniInfo = "{\"homePage\": \"\"}";
  std::string hisLogin = "{\"HisUser\": []}";
  std::string exeFolder = "/opt/kelda/";
  std::optional<std::string> chosenFolder;
  bool opened = true;
  bool deleted = true;
  bool autoRunChanged = true;
  std::vector<std::string> calls;

 private:
  // Records the call text and passes the answer through, which keeps each override to one line.
  template <typename T>
  T note(std::string call, T answer) {
    calls.push_back(std::move(call));
    return answer;
  }
};

// Thread-safe record of the answers sent, in the order sent.
class RecordingSink : public AnswerSink {
 public:
  void SendAnswer(const std::string& name, const ValueList& values) override {
    {
      std::lock_guard lock(m_mutex);
      m_answers.emplace_back(name, values);
    }
    m_changed.notify_all();
  }
  // Returns a copy, which the caller can read while workers go on adding.
  std::vector<std::pair<std::string, ValueList>> answers() {
    std::lock_guard lock(m_mutex);
    return m_answers;
  }
  // Waits for at least `count` answers, at most `limit`; the answers so far.
  std::vector<std::pair<std::string, ValueList>> waitForCount(
      std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns when the count is reached or when the limit runs out. Both
    // cases return the answers so far, so the caller must check the size itself.
    m_changed.wait_for(lock, limit, [&] { return m_answers.size() >= count; });
    return m_answers;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, ValueList>> m_answers;
};

// A command target that records each call as "Name(arg,arg)" and answers what the test set. Thread-safe,
// since workers call it too.
class RecordingTarget : public CommandTarget {
 public:
  TransferAnswer Posts(const std::string& u, const std::string& b) override {
    return note("Posts(" + u + "," + b + ")", transfer);
  }
  TransferAnswer Post(const std::string& u, const std::string& b) override {
    return note("Post(" + u + "," + b + ")", transfer);
  }
  TransferAnswer Gets(const std::string& u) override { return note("Gets(" + u + ")", transfer); }
  TransferAnswer Get(const std::string& u) override { return note("Get(" + u + ")", transfer); }
  // Flags print as true or false, e.g. "Login(u,p,false,true)".
  TextAnswer Login(const std::string& u, const std::string& p, bool a, bool r) override {
    return note("Login(" + u + "," + p + "," + flag(a) + "," + flag(r) + ")", text);
  }
  std::string GetRealTimeDownCnt() override {
    return note("GetRealTimeDownCnt()", std::string("{\"CntOnBIB\": 0}"));
  }
  // Void methods pass 0 through note only to get the call recorded under the lock.
  void ShowWindow(int32_t c) override { note("ShowWindow(" + std::to_string(c) + ")", 0); }
  FlagAnswer NewDownTask(const std::string& p) override { return note("NewDownTask(" + p + ")", flagAnswer); }
  FlagAnswer NewSubDownOnTaskNums(const std::string& p) override {
    return note("NewSubDownOnTaskNums(" + p + ")", flagAnswer);
  }
  TextAnswer BrowseTaskPatent(const std::string& p) override {
    return note("BrowseTaskPatent(" + p + ")", text);
  }
  void CtrlDownTask(const std::string& p, int32_t c, int32_t d) override {
    note("CtrlDownTask(" + p + "," + std::to_string(c) + "," + std::to_string(d) + ")", 0);
  }
  TextAnswer GetDownTask(const std::string& p) override { return note("GetDownTask(" + p + ")", text); }
  TextAnswer GetTaskDownloaded(const std::string& p) override {
    return note("GetTaskDownloaded(" + p + ")", text);
  }
  TextAnswer GetTaskMissing(const std::string& p) override { return note("GetTaskMissing(" + p + ")", text); }
  TextAnswer GetTaskOverview(const std::string& p) override {
    return note("GetTaskOverview(" + p + ")", text);
  }
  TextAnswer GetDeletePlan(const std::string& p) override { return note("GetDeletePlan(" + p + ")", text); }
  TextAnswer RenewToken(const std::string& t) override { return note("RenewToken(" + t + ")", text); }
  FlagAnswer ExportTaskData(const std::string& id, const std::string& downId, int32_t type, int32_t cols,
                            const std::string& dest) override {
    // The hook runs before the call is recorded and outside the lock, so it may block or call
    // calls() without deadlocking. The answer is always true with "exported " plus the id, e.g.
    // "exported 5".
    if (exportHook) exportHook(id);
    return note("ExportTaskData(" + id + "," + downId + "," + std::to_string(type) + "," +
                    std::to_string(cols) + "," + dest + ")",
                FlagAnswer{true, "exported " + id});
  }
  FlagAnswer UploadFile(const std::string& u, const std::string& p) override {
    return note("UploadFile(" + u + "," + p + ")", flagAnswer);
  }
  // Locks directly because it also appends to `saved`. `saved` is public, so it must be read only
  // when no worker can still call.
  void SaveLoginUserInfo(const LoginInfo& record) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("SaveLoginUserInfo(" + record.strUserName + ")");
    saved.push_back(record);
  }
  TextAnswer GetExAppSize(const std::string& p) override { return note("GetExAppSize(" + p + ")", text); }
  TextAnswer GetExAppDownloaded(const std::string& p) override {
    return note("GetExAppDownloaded(" + p + ")", text);
  }
  std::optional<ExAppDownload> ResolveExAppDownload(const std::string& p) override {
    return note("ResolveExAppDownload(" + p + ")", resolved);
  }
  // Always answers with the text {"status": 0}, whatever the app.
  std::optional<TextAnswer> DownloadExApp(const ExAppDownload& app) override {
    return note("DownloadExApp(" + std::to_string(app.id) + "," + app.text + ")",
                std::optional<TextAnswer>(TextAnswer{"{\"status\": 0}", ""}));
  }
  void UninstallExApp(int32_t id) override { note("UninstallExApp(" + std::to_string(id) + ")", 0); }
  void ResetUserCfg(const std::string& p) override { note("ResetUserCfg(" + p + ")", 0); }
  void Move() override { note("Move()", 0); }

  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  TransferAnswer transfer{0, "body", ""};
  TextAnswer text{"{\"result\": 1}", ""};
  FlagAnswer flagAnswer{true, ""};
  // Empty by default, so ResolveExAppDownload answers with no app until the test sets one.
  std::optional<ExAppDownload> resolved;
  // Called with the task id on each ExportTaskData call.
  std::function<void(const std::string& id)> exportHook;
  std::vector<LoginInfo> saved;

 private:
  static std::string flag(bool value) { return value ? "true" : "false"; }
  template <typename T>
  T note(std::string call, T answer) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    return answer;
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

}  // namespace kelda::test
