// The task selectors and windows a page passes to the engine's commands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/task_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kelda::ParseTaskKeyParam(text);
  std::string errorText;
  kelda::ParseTaskWindowParam(text, errorText);
  return 0;
}
