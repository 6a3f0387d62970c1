#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kelda {

bool ProcessLock::tryLock() {
  if (m_fd >= 0) return true;
  int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void ProcessLock::unlock() {
  if (m_fd < 0) return;
  // Closing the only descriptor of the open file releases the lock.
  close(m_fd);
  m_fd = -1;
}

}  // namespace kelda
