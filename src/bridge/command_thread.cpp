/*
 * Runs queued commands and work items one at a time on a single owned thread, in the order Post
 * and PostWork add them. Producers append under m_mutex and notify m_changed. Loop pops one Call
 * and runs it outside the lock, so posting never waits for a running command. m_stopping refuses
 * new posts, and m_finished tells Shutdown the loop has ended.
 */
#include "bridge/command_thread.h"

#include <exception>

#include "platform/debug_output.h"

namespace kelda {

CommandThread::CommandThread(CommandDispatcher& dispatcher)
    : CommandThread([&dispatcher](const std::string& name, const ValueList& values) {
        dispatcher.Dispatch(name, values);
      }) {}

// m_thread is the last member, so the thread starts only after the handler, mutex and queue it
// reads are constructed.
CommandThread::CommandThread(Handler handler) : m_handler(std::move(handler)), m_thread([this] { Loop(); }) {}

CommandThread::CommandThread() : CommandThread(Handler()) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_queue.clear();
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CommandThread::Post(std::string name, ValueList values, std::function<void()> ran) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_queue.push_back({std::move(name), std::move(values), {}, std::move(ran)});
  }
  m_changed.notify_all();
  return true;
}

bool CommandThread::PostWork(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_queue.push_back({std::string(), {}, std::move(work), {}});
  }
  m_changed.notify_all();
  return true;
}

bool CommandThread::Shutdown(Pending pending, std::chrono::milliseconds deadline) {
  bool finished = false;
  {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    if (pending == Pending::Drop) m_queue.clear();
    m_changed.notify_all();
    // If the deadline passes first, the thread is left running and unjoined; the destructor later
    // clears the queue and joins it.
    finished = m_changed.wait_for(lock, deadline, [this] { return m_finished; });
  }
  if (finished && m_thread.joinable()) m_thread.join();
  return finished;
}

void CommandThread::Loop() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // The wait's predicate makes an empty queue here mean m_stopping is set, so queued calls
      // still run before the loop exits.
      if (m_queue.empty()) {
        m_finished = true;
        m_changed.notify_all();
        return;
      }
      call = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Nothing crosses the thread's edge: a failing command is reported and the next one runs.
    try {
      if (call.work)
        call.work();
      else if (m_handler)
        m_handler(call.name, call.values);
    } catch (const std::exception& e) {
      DebugOutput("command " + (call.work ? std::string("work") : call.name) + " failed: " + e.what());
    }
    // ran follows the command even when it threw, and also when no handler is set.
    if (call.ran) call.ran();
  }
}

}  // namespace kelda
