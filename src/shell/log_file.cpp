/*
 * Opens a log file for appending. When the file has grown to kLogMaxSize, it is first rewritten as
 * its last half through WriteFileReplacing, and then opened afresh.
 */
#include "shell/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_write.h"

namespace kelda {

namespace {

// Read access is needed as well as append, because ReplaceWithTail reads the tail through this
// same descriptor.
int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool ReplaceWithTail(int fd, const std::string& path, off_t size) {
  constexpr size_t kKeep = kLogMaxSize / 2;
  std::string tail(kKeep, '\0');
  // Callers reach this only at or above kLogMaxSize, so the offset is never negative. Example: a
  // file of kLogMaxSize + 100 bytes gives an offset of kLogMaxSize / 2 + 100.
  const off_t offset = size - static_cast<off_t>(kKeep);
  size_t done = 0;
  while (done < kKeep) {
    ssize_t n = pread(fd, tail.data() + done, kKeep - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before kKeep bytes were read; that, like any error other than
    // EINTR, abandons the cut and leaves the log as it was.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return WriteFileReplacing(path, tail);
}

}  // namespace

int OpenLogForAppend(const std::string& path) {
  int fd = OpenForAppend(path);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return -1;
  }
  if (static_cast<std::uint64_t>(info.st_size) < kLogMaxSize) return fd;
  const bool cut = ReplaceWithTail(fd, path, info.st_size);
  close(fd);
  // The old descriptor is closed either way; after a cut the path names the new file, so it is
  // opened again.
  return cut ? OpenForAppend(path) : -1;
}

}  // namespace kelda
