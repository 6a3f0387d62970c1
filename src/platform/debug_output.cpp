#include "platform/debug_output.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_write.h"

namespace kelda {

void DebugOutput(const std::string& text) {
  // Read on every call: cheap, and it keeps no state. The variable is only read, never changed, by the
  // program.
  const char* flag = std::getenv("KELDA_DEBUG");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  std::string line = text + "\n";
  // One write per line so lines from several threads do not mix.
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace kelda
