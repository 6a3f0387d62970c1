#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace kelda {

// SIGINT and SIGTERM taken by a thread of their own instead of a handler, so that what a stop needs (ending
// transfers, stopping the engine) runs as ordinary code. Made first in main: it blocks both signals in the
// calling thread, and every thread started afterwards inherits that, so none of them is interrupted.
class StopSignalWatcher {
 public:
  StopSignalWatcher();
  // Ends the watching thread without calling the handler.
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // Starts watching; `onSignal` runs on the watching thread with the signal's number, once for each signal
  // received. A signal that came before Start waits for it.
  void Start(std::function<void(int)> onSignal);

 private:
  std::atomic<bool> m_ending{false};
  std::function<void(int)> m_onSignal;
  std::thread m_thread;
};

}  // namespace kelda
