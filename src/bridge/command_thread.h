#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/command_dispatcher.h"
#include "bridge/script_value.h"

namespace kelda {

// The thread that runs forwarded commands, one at a time, in the order they arrive, as the browser engine's
// own UI thread does on the desktop: while one command runs (a sign-in, a request), the others wait. Post is
// called from the thread that receives the page's calls; the commands run on the thread this object owns.
//
// One thread may serve several dispatchers (the engine host runs every client's commands on one thread, as
// one page's would run): PostWork queues any work in the same order.
class CommandThread {
 public:
  explicit CommandThread(CommandDispatcher& dispatcher);
  // Commands go to `handler` instead of a dispatcher (a front end that forwards them elsewhere).
  using Handler = std::function<void(const std::string& name, const ValueList& values)>;
  explicit CommandThread(Handler handler);
  // A thread for PostWork only.
  CommandThread();
  // Drops what has not started and waits for the running command.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues one command; false once the thread is shutting down. `ran`, when given, runs on the command thread
  // once the command has returned (after the answers it sent), also when it failed.
  bool Post(std::string name, ValueList values, std::function<void()> ran = {});
  // Queues work to run in turn with the commands; false once the thread is shutting down.
  bool PostWork(std::function<void()> work);

  enum class Pending { Run, Drop };
  // Stops taking commands; with Pending::Run the queued ones still run, with Pending::Drop they are dropped.
  // Waits at most `deadline` for the thread to finish; true when it has finished (and is joined).
  bool Shutdown(Pending pending, std::chrono::milliseconds deadline);

 private:
  struct Call {
    std::string name;
    ValueList values;
    std::function<void()> work;
    std::function<void()> ran;
  };
  void Loop();

  const Handler m_handler;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Call> m_queue;
  bool m_stopping = false;
  bool m_finished = false;
  std::thread m_thread;
};

}  // namespace kelda
