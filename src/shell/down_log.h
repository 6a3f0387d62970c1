#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "shell/log_file.h"

namespace kelda {

// The download log "kddownlog.log" in the data root folder: where background work records failures that
// nobody is there to hear. The application object owns the one instance and passes it by reference. Write()
// is called from any thread; one mutex keeps each line whole.
class DownLog {
 public:
  static constexpr std::uint32_t kMaxSize = kLogMaxSize;
  static constexpr const char* kFileName = "kddownlog.log";

  // Opens (creating the folder and the file when missing, both private to the user) and, when the file has
  // reached kMaxSize, cuts it as OpenLogForAppend does. Any failure leaves the log closed: writing then does
  // nothing, silently.
  explicit DownLog(const std::string& dataRootFolder);
  ~DownLog();
  DownLog(const DownLog&) = delete;
  DownLog& operator=(const DownLog&) = delete;

  // Formats a message printf-style (UTF-8 format and texts) and appends
  // "[YYYY-MM-DD HH:MM:SS P:<pid> T:<thread id>] <message>\r\n" in one write. Nothing happens when level is
  // below
  // 1. True when the line was written.
  bool Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  bool isOpen() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

 private:
  bool open();

  static constexpr int kLevel = 1;

  std::string m_path;
  // Set in the constructor only; Write() reads it under m_mutex.
  int m_fd = -1;
  std::mutex m_mutex;
};

}  // namespace kelda
