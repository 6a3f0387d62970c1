#pragma once

#include <string>

namespace kelda {

// An exclusive advisory lock (flock) on a file, held while the object lives or until unlock(). It keeps two
// processes, and two owners within one process, from running the same user's engine at once. The lock file is
// created when missing and never removed, since removing it would let a third opener lock a different file.
// The lock is released by the system when the process ends, also abruptly. Used by the thread that owns it.
class ProcessLock {
 public:
  explicit ProcessLock(std::string path) : m_path(std::move(path)) {}
  ~ProcessLock() { unlock(); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Takes the lock without waiting; true when it is held afterwards (also when it already was).
  bool tryLock();
  void unlock();
  bool isLocked() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace kelda
