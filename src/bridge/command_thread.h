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
class CommandThread {
 public:
  explicit CommandThread(CommandDispatcher& dispatcher);
  // Drops what has not started and waits for the running command.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues one command; false once the thread is shutting down. `ran`, when given, runs on the command thread
  // once the command has returned (after the answers it sent), also when it failed.
  bool Post(std::string name, ValueList values, std::function<void()> ran = {});

  enum class Pending { Run, Drop };
  // Stops taking commands; with Pending::Run the queued ones still run, with Pending::Drop they are dropped.
  // Waits at most `deadline` for the thread to finish; true when it has finished (and is joined).
  bool Shutdown(Pending pending, std::chrono::milliseconds deadline);

 private:
  struct Call {
    std::string name;
    ValueList values;
    std::function<void()> ran;
  };
  void Loop();

  CommandDispatcher& m_dispatcher;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Call> m_queue;
  bool m_stopping = false;
  bool m_finished = false;
  std::thread m_thread;
};

}  // namespace kelda
