#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelda {

// The task manager's two events: the exit event, which stays set once set until the manager clears it for
// the next user, and the wake event, which a single wait consumes. Set from any thread; waited on by the
// manager's threads.
class ManagerEvents {
 public:
  enum class Signal { kExit, kWake, kTimeout };

  void setExit();
  void clearExit();
  bool exitSet() const;
  void setWake();
  // The report drain's own wake: a request reached the service again after failures.
  void setDrainWake();

  // Waits for the exit or the wake event; exit wins when both are set, and a wake is consumed.
  Signal waitExitOrWake(std::chrono::milliseconds timeout);
  // The same for the report drain's wake, which the monitor's wait leaves alone.
  Signal waitExitOrDrainWake(std::chrono::milliseconds timeout);
  // True when the exit event was set within `timeout`.
  bool waitExit(std::chrono::milliseconds timeout);

 private:
  // Sets one of the wake flags, or waits for it (consuming it) or the exit event, under the one lock.
  void setFlag(bool& wake);
  Signal waitExitOr(bool& wake, std::chrono::milliseconds timeout);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_exit = false;
  bool m_wake = false;
  bool m_drainWake = false;
};

}  // namespace kelda
