/*
 * Formats one entry, escaping its line breaks and adding a tab and NowText(), and appends it to
 * kd.log in the given folder through OpenLogForAppend.
 */
#include "shell/script_log.h"

#include <unistd.h>

#include "platform/file_write.h"
#include "platform/time_text.h"
#include "shell/log_file.h"

namespace kelda {

namespace {

std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool AppendScriptLog(const std::string& text, const std::string& folder) {
  if (folder.empty()) return false;
  // A folder with or without its trailing slash gives the same path: "/d" and "/d/" both give
  // "/d/kd.log".
  const std::string path = (folder.back() == '/' ? folder : folder + "/") + "kd.log";
  const int fd = OpenLogForAppend(path);
  if (fd < 0) return false;
  const std::string line = WithoutLineBreaks(text) + "\t" + NowText() + "\r\n";
  const bool written = WriteAll(fd, line.data(), line.size());
  // The close runs even after a failed write; either failure gives false.
  return close(fd) == 0 && written;
}

}  // namespace kelda
