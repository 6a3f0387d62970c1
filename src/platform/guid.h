#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelda {

// 16 bytes in the GUID text format "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"; the first three fields
// are read big-endian.
std::string GuidTextOf(const std::array<std::uint8_t, 16>& bytes);

// A new random (version 4) GUID text from the system's random source; empty when the source fails.
std::string NewGuidText();

}  // namespace kelda
