#pragma once

#include <json/value.h>

#include <chrono>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call_recognizer.h"
#include "bridge/callback_table.h"
#include "bridge/command_dispatcher.h"
#include "bridge/command_target.h"
#include "bridge/command_thread.h"
#include "bridge/local_members.h"

namespace kelda {

// What kelda-bridge needs from the application object that owns the system. Built once in main.
class HostApplication {
 public:
  virtual ~HostApplication() = default;
  virtual LocalMembers& localMembers() = 0;
  virtual CommandTarget& commandTarget() = 0;
  // Asks the engine's threads to stop and waits at most `deadline` for them; true when they have stopped.
  virtual bool StopAll(std::chrono::milliseconds deadline) = 0;
};

// Writes whole JSON lines to a descriptor; one line at a time whatever thread writes, in the order written.
class JsonLineWriter : public AnswerSink {
 public:
  explicit JsonLineWriter(int fd) : m_fd(fd) {}

  void WriteLine(const Json::Value& value);
  // {"answer": NAME, "values": [...]}
  void SendAnswer(const std::string& name, const ValueList& values) override;
  // Writes nothing more; a line being written is finished first.
  void Close();

 private:
  std::mutex m_mutex;
  int m_fd;
  bool m_closed = false;
};

struct BridgeHostOptions {
  // The host stands for one page of one browser.
  BrowserId browser = 1;
  ContextId context = 1;
  // At the end of input, queued commands and running workers get this long to finish and answer...
  std::chrono::milliseconds drainDeadline = std::chrono::seconds(30);
  // ...and the engine this long to stop.
  std::chrono::milliseconds stopDeadline = std::chrono::seconds(10);
};

// The headless front end: reads one call per line, {"call": NAME, "args": [...]}, serves it with the same
// recognition as a page, writes {"call": NAME, "result": VALUE} and hands forwarded calls to the command
// thread, whose answers (and the workers') come out as {"answer": NAME, "values": [...]} lines. A line that
// is not such a call gives {"error": TEXT}. Run is called on one thread, which stands for the page's thread.
class BridgeHost {
 public:
  BridgeHost(HostApplication& app, int answerFd, BridgeHostOptions options = {});
  ~BridgeHost();

  // Serves lines until the end of input, then lets queued commands and workers finish and stops the
  // engine, each within its deadline. True when everything stopped in time; otherwise nothing more is
  // written and the caller should leave the process without destroying what threads may still use.
  bool Run(std::istream& input);

  // Serves one line.
  void HandleLine(const std::string& line);

 private:
  class Forwarder : public CallForwarder {
   public:
    void Forward(BrowserId browser, const std::string& name, ValueList values) override;
    std::vector<std::pair<std::string, ValueList>> m_pending;
  };

  HostApplication& m_app;
  BridgeHostOptions m_options;
  JsonLineWriter m_writer;
  CallbackTable m_callbacks;
  Forwarder m_forwarder;
  CallRecognizer m_recognizer;
  std::shared_ptr<ScriptCallback> m_callbackMarker;
  CommandDispatcher m_dispatcher;
  CommandThread m_commands;
};

// The script value a JSON argument stands for: strings, booleans and numbers as themselves (integral numbers
// within 32 bits as integers, like the script engine), {"callback": true} as a function, anything else
// (null, objects, arrays) as "any other value".
ScriptValue ArgumentOfJson(const Json::Value& json, const std::shared_ptr<ScriptCallback>& callback);
// An answer value in JSON: the value as the page's callback would receive it.
Json::Value JsonOfAnswerValue(const ScriptValue& value);
// A call's immediate result in JSON: true, a text, a boolean, or null for undefined.
Json::Value JsonOfResult(const ScriptValue& value);

// Keeps the process's standard output for the answer channel: returns a private descriptor of it (closed on
// exec) and points descriptor 1 at standard error, so that diagnostics other code prints cannot mix into the
// answers. -1 when that fails.
int TakeStdoutForAnswers();

}  // namespace kelda
