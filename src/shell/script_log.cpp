#include "shell/script_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_write.h"
#include "platform/time_text.h"

namespace kelda {

bool AppendScriptLog(const std::string& text, const std::string& folder) {
  std::string path =
      folder.empty() ? std::string("kd.log") : (folder.back() == '/' ? folder : folder + "/") + "kd.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string line = text + "\t" + NowText() + "\r\n";
  bool written = WriteAll(fd, line.data(), line.size());
  return close(fd) == 0 && written;
}

}  // namespace kelda
