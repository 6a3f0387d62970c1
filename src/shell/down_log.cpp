/*
 * Appends timestamped lines to a log file opened once, in the constructor. Each Write formats the
 * message and prefixes the local time and the process and thread ids, then writes the finished
 * line in one call under the mutex. A log that failed to open stays closed for its whole life.
 */
#include "shell/down_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/file_write.h"
#include "platform/paths.h"
#include "shell/log_file.h"

namespace kelda {

namespace {

std::string formatMessage(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  // vsnprintf uses up a va_list, so the length is measured on a copy and the original is kept for
  // the real pass. For "%d" with 42 the length is 2, the buffer 3 for the terminator, trimmed back
  // to 2.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string linePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char time[64];
  std::strftime(time, sizeof time, "[%Y-%m-%d %H:%M:%S", &parts);
  char ids[64];
  std::snprintf(ids, sizeof ids, " P:%u T:%u] ", static_cast<unsigned>(getpid()),
                static_cast<unsigned>(gettid()));
  return std::string(time) + ids;
}

}  // namespace

DownLog::DownLog(const std::string& dataRootFolder) {
  std::string folder =
      dataRootFolder.empty() || dataRootFolder.back() == '/' ? dataRootFolder : dataRootFolder + "/";
  m_path = folder + kFileName;
  if (!folder.empty()) CreatePrivateFolder(folder);
  if (!open()) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
}

DownLog::~DownLog() {
  if (m_fd >= 0) close(m_fd);
}

bool DownLog::open() {
  m_fd = OpenLogForAppend(m_path);
  return m_fd >= 0;
}

bool DownLog::Write(int level, const char* format, ...) {
  if (level < kLevel || !format) return false;
  va_list arguments;
  va_start(arguments, format);
  std::string message = formatMessage(format, arguments);
  va_end(arguments);
  std::string line = linePrefix() + message + "\r\n";

  // Formatting happens before the lock, so threads wait only for the write itself.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return false;
  // The descriptor appends, and write() hands the bytes to the system at once: a line that returned is in the
  // file even when the program dies right after.
  return WriteAll(m_fd, line.data(), line.size());
}

}  // namespace kelda
