#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelda::fuzz {

// Splits a fuzz input into `count` texts at the byte 0xFF (missing parts are empty), so that a target with
// several inputs gets them all from one buffer and a seed file stays readable.
inline std::vector<std::string> SplitInput(const uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string> parts(count);
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && part + 1 < count) {
      ++part;
      continue;
    }
    parts[part] += static_cast<char>(data[i]);
  }
  return parts;
}

}  // namespace kelda::fuzz
