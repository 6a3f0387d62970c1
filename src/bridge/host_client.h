#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/command_target.h"
#include "bridge/script_value.h"
#include "platform/environment.h"

namespace kelda {

// A front end's connection to the engine host of its user: calls go out as kelda-bridge lines, each call's
// immediate result comes back to the caller in order, and the answers of its commands go to the sink, from
// the connection's reader thread. Call may be used from one thread at a time; the sink is called on the
// reader thread.
class HostConnection {
 public:
  // Nothing, with the reason, when nobody listens at `path`.
  static std::unique_ptr<HostConnection> Connect(const std::string& path, AnswerSink& answers,
                                                 std::string& errorText);
  // Ends the connection and waits for the reader; the host goes on with the commands already sent.
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Sends one call and waits for its immediate result: true, a text, a boolean or undefined. Nothing, with
  // the reason, when the host refused the line, has gone, or did not answer within `timeout`.
  std::optional<ScriptValue> Call(const std::string& name, const ValueList& values, std::string& errorText,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // False once the host has closed the connection.
  bool open() const;

 private:
  HostConnection(int fd, AnswerSink& answers);
  void ReadLoop(int fd);

  struct Result {
    std::optional<ScriptValue> value;
    std::string errorText;
  };

  const int m_fd;
  AnswerSink& m_answers;
  std::mutex m_callMutex;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Result> m_results;
  // Results still to come for calls that were given up on; they are dropped, not taken by later calls.
  int m_lateResults = 0;
  bool m_closed = false;
  std::thread m_reader;
};

// The line of a call: {"call": NAME, "args": [...]}, a function argument as {"callback": true}.
std::string CallLine(const std::string& name, const ValueList& values);

// How a front end reached the engine host.
enum class EngineReach {
  kConnected,
  kBusy,    // another program holds the engine lock and serves no socket
  kFailed,  // the host could not be started or reached
};

// Connects to the host listening at `socketPath`; when none does and the engine lock at `lockPath` is free,
// starts `hostArgv` in the background (a session of its own, its output discarded) and connects once it
// listens, within `startWait`. A host another front end is starting at the same moment is waited for.
EngineReach ConnectToEngine(const std::string& socketPath, const std::string& lockPath,
                            const std::vector<std::string>& hostArgv, const Environment& env,
                            AnswerSink& answers, std::unique_ptr<HostConnection>& connection,
                            std::string& errorText,
                            std::chrono::milliseconds startWait = std::chrono::seconds(20));

// The engine host's program: kelda-bridge beside the running program, in the installed layout
// (libexec/kelda/ beside bin/), in the build tree's layout (src/bridge beside src/cli and src/desktop), or on
// the PATH of `env`; empty when there is none.
std::string HostProgramPath(const Environment& env);

// Where a front end finds its engine host and how it starts one.
struct EngineEndpoint {
  std::string socketPath;
  std::string lockPath;
  std::vector<std::string> hostArgv;
  Environment env;
};

// A front end's commands on their way to the engine host: each goes out on the connection, which is made
// (starting a host) at the first command and again when the host has gone; the answers go to the sink.
// Called on the front end's command thread; StopHost and Disconnect also on the thread that ends it, once
// the command thread has stopped.
class HostForwarder {
 public:
  HostForwarder(EngineEndpoint endpoint, AnswerSink& answers);
  ~HostForwarder();

  // Sends the command and returns once the host has run it; false when no host could be reached, and the
  // caller may serve the command itself.
  bool Forward(const std::string& name, const ValueList& values);
  // A Forward waiting for its command to run lets go, now and from now on (the front end is ending).
  void StopWaiting();
  // Called on the connection's reader thread for each task of the host that completes or fails, with
  // [title, body, taskKey, failed]; the host is asked to tell them at every connection. Set before Connect.
  void OnTaskEnded(std::function<void(const ValueList&)> told);
  // Connects now; false, with the reason, when no host can be reached.
  bool Connect(std::string& errorText);
  // Asks the host to stop its tasks and leave, which it does only when no other client is attached. True
  // when it will.
  bool StopHost(std::chrono::milliseconds timeout);
  void Disconnect();

 private:
  // The answers of the host's own calls stay here; the page's go on to the sink.
  class Splitter : public AnswerSink {
   public:
    explicit Splitter(AnswerSink& page) : m_page(page) {}
    void SendAnswer(const std::string& name, const ValueList& values) override;
    std::optional<ValueList> take(const std::string& name, std::chrono::milliseconds timeout);
    std::function<void(const ValueList&)> taskEnded;

   private:
    AnswerSink& m_page;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, ValueList>> m_own;
  };

  void WaitUntilRan();

  const EngineEndpoint m_endpoint;
  Splitter m_answers;
  std::atomic<bool> m_stopWaiting{false};
  std::unique_ptr<HostConnection> m_connection;
  // After a host could not be reached, the commands do not wait for one again until then.
  std::chrono::steady_clock::time_point m_retryAfter{};
};

}  // namespace kelda
