/*
 * Keeps the task manager's events as flags under one mutex, with one condition variable that every
 * setter notifies. The exit flag stays set until clearExit, while each wake flag is cleared by the
 * wait that returns it. A setter writes its flag under the lock and notifies after releasing it.
 * Each wait tests its flags under the lock through a predicate, so a flag set before the wait
 * began is still seen and a spurious wakeup does not end the wait early.
 */
#include "engine/manager_events.h"

namespace kelda {

void ManagerEvents::setExit() {
  {
    std::lock_guard lock(m_mutex);
    m_exit = true;
  }
  m_changed.notify_all();
}

void ManagerEvents::clearExit() {
  std::lock_guard lock(m_mutex);
  m_exit = false;
}

bool ManagerEvents::exitSet() const {
  std::lock_guard lock(m_mutex);
  return m_exit;
}

void ManagerEvents::setWake() {
  setFlag(m_wake);
}

ManagerEvents::Signal ManagerEvents::waitExitOrWake(std::chrono::milliseconds timeout) {
  return waitExitOr(m_wake, timeout);
}

void ManagerEvents::setDrainWake() {
  setFlag(m_drainWake);
}

ManagerEvents::Signal ManagerEvents::waitExitOrDrainWake(std::chrono::milliseconds timeout) {
  return waitExitOr(m_drainWake, timeout);
}

void ManagerEvents::setFlag(bool& wake) {
  {
    std::lock_guard lock(m_mutex);
    wake = true;
  }
  m_changed.notify_all();
}

ManagerEvents::Signal ManagerEvents::waitExitOr(bool& wake, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The predicate stops spurious wakeups, and it also catches a flag set before the wait began.
  m_changed.wait_for(lock, timeout, [&] { return m_exit || wake; });
  // Exit is checked first, so it wins; a wake that is set at the same moment stays set for a later
  // wait.
  if (m_exit) return Signal::kExit;
  if (wake) {
    wake = false;
    return Signal::kWake;
  }
  return Signal::kTimeout;
}

bool ManagerEvents::waitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [this] { return m_exit; });
}

}  // namespace kelda
