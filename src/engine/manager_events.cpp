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
  {
    std::lock_guard lock(m_mutex);
    m_wake = true;
  }
  m_changed.notify_all();
}

ManagerEvents::Signal ManagerEvents::waitExitOrWake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [this] { return m_exit || m_wake; });
  if (m_exit) return Signal::kExit;
  if (m_wake) {
    m_wake = false;
    return Signal::kWake;
  }
  return Signal::kTimeout;
}

void ManagerEvents::setDrainWake() {
  {
    std::lock_guard lock(m_mutex);
    m_drainWake = true;
  }
  m_changed.notify_all();
}

ManagerEvents::Signal ManagerEvents::waitExitOrDrainWake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [this] { return m_exit || m_drainWake; });
  if (m_exit) return Signal::kExit;
  if (m_drainWake) {
    m_drainWake = false;
    return Signal::kWake;
  }
  return Signal::kTimeout;
}

bool ManagerEvents::waitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [this] { return m_exit; });
}

}  // namespace kelda
