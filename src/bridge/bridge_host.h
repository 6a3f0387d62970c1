#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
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
#include "bridge/host_application.h"
#include "bridge/local_members.h"

namespace kelda {

// Writes whole JSON lines to a descriptor; one line at a time whatever thread writes, in the order written.
class JsonLineWriter : public AnswerSink {
 public:
  explicit JsonLineWriter(int fd) : m_fd(fd) {}

  void WriteLine(const Poco::JSON::Object& value);
  // {"answer": NAME, "values": [...]}
  void SendAnswer(const std::string& name, const ValueList& values) override;
  // Writes nothing more; a line being written is finished first.
  void Close();

 private:
  std::mutex m_mutex;
  int m_fd;
  bool m_closed = false;
};

// The longest line the host reads as a call, and the deepest nesting of arrays and objects in it; a call
// needs three levels.
constexpr std::size_t kMaxBridgeLineBytes = 8 * 1024 * 1024;
constexpr int kMaxBridgeNesting = 64;

// Calls of a host itself, beside the page's members (the engine host's sign-in state, searches for a front
// end that has no session of its own). A name it knows is answered {"call": NAME, "result": true} and Run
// goes to the command thread, answering through the sink it is given.
class HostCalls {
 public:
  virtual ~HostCalls() = default;
  virtual bool Knows(const std::string& name) const = 0;
  virtual void Run(const std::string& name, const ValueList& values, AnswerSink& answers) = 0;
};

struct BridgeHostOptions {
  // The host stands for one page of one browser.
  BrowserId browser = 1;
  ContextId context = 1;
  // At the end of input, queued commands and running workers get this long to finish and answer...
  std::chrono::milliseconds drainDeadline = std::chrono::seconds(30);
  // ...and the engine this long to stop.
  std::chrono::milliseconds stopDeadline = std::chrono::seconds(10);
  // A longer line is answered with an error and read past in pieces, never held whole: a call carries its
  // texts (number lists included) in far less, and a parsed line takes several times its size.
  std::size_t maxLineBytes = kMaxBridgeLineBytes;
  // A command thread shared with other hosts (one per client of the engine host); null gives the host its
  // own. Must outlive the host.
  CommandThread* commands = nullptr;
  // Calls beside the page's members; null for none. Must outlive the host.
  HostCalls* hostCalls = nullptr;
};

// The headless front end: reads one call per line, {"call": NAME, "args": [...]}, serves it with the same
// recognition as a page, writes {"call": NAME, "result": VALUE} and hands forwarded calls to the command
// thread, whose answers (and the workers') come out as {"answer": NAME, "values": [...]} lines. A line that
// is not such a call gives {"error": TEXT}, and so does a line that is too long or nested too deeply. Run is
// called on one thread, which stands for the page's thread.
class BridgeHost {
 public:
  BridgeHost(HostApplication& app, int answerFd, BridgeHostOptions options = {});
  ~BridgeHost();

  // Serves lines until the end of input, then lets queued commands and workers finish and stops the
  // engine, each within its deadline. True when everything stopped in time; otherwise nothing more is
  // written and the caller should leave the process without destroying what threads may still use.
  bool Run(std::istream& input);

  // Serves lines until the end of input and returns; stops nothing.
  void ServeLines(std::istream& input);
  // Waits at most `deadline` for this host's queued commands and workers; true when none is left. Nothing
  // more is written afterwards.
  bool Finish(std::chrono::milliseconds deadline);

  // Serves one line. Nothing in it makes the host fail: every fault of the line is answered as an error line.
  void HandleLine(const std::string& line);
  // Where this host's answer lines go; other threads may write to it too.
  AnswerSink& answers() { return m_writer; }

 private:
  class Forwarder : public CallForwarder {
   public:
    void Forward(BrowserId browser, const std::string& name, ValueList values) override;
    std::vector<std::pair<std::string, ValueList>> m_pending;
  };

  // Queues work on the command thread, counted until it has run.
  void Post(std::function<void()> work);

  HostApplication& m_app;
  BridgeHostOptions m_options;
  JsonLineWriter m_writer;
  CallbackTable m_callbacks;
  Forwarder m_forwarder;
  CallRecognizer m_recognizer;
  std::shared_ptr<ScriptCallback> m_callbackMarker;
  CommandDispatcher m_dispatcher;
  std::unique_ptr<CommandThread> m_ownCommands;
  CommandThread& m_commands;
  std::mutex m_postedMutex;
  std::condition_variable m_postedDone;
  int m_posted = 0;
};

enum class LineRead { kLine, kTooLong, kEnd };
// Reads the next line (without its line break) into `line`, in pieces, so that a line longer than `maxBytes`
// is never held: it is read to its end and discarded, `line` left empty, and kTooLong answered. kEnd when
// the input has ended and no line was read.
LineRead ReadBoundedLine(std::istream& input, std::string& line, std::size_t maxBytes);

// The script value a JSON argument stands for: strings, booleans and numbers as themselves (integral numbers
// within 32 bits as integers, like the script engine), {"callback": true} as a function, anything else
// (null, objects, arrays) as "any other value".
ScriptValue ArgumentOfJson(const Poco::Dynamic::Var& json, const std::shared_ptr<ScriptCallback>& callback);
// An answer value in JSON: the value as the page's callback would receive it. A text that is no UTF-8 has
// each stray byte replaced by U+FFFD, so that every line stays JSON.
Poco::Dynamic::Var JsonOfAnswerValue(const ScriptValue& value);
// A call's immediate result in JSON: true, a text, a boolean, or null for undefined.
Poco::Dynamic::Var JsonOfResult(const ScriptValue& value);

// Keeps the process's standard output for the answer channel: returns a private descriptor of it (closed on
// exec) and points descriptor 1 at standard error, so that diagnostics other code prints cannot mix into the
// answers. -1 when that fails.
int TakeStdoutForAnswers();

}  // namespace kelda
