#pragma once

#include <cstdint>
#include <string>

namespace kelda {

// The size at which a log file is cut back to its last kLogMaxSize / 2 bytes.
constexpr std::uint64_t kLogMaxSize = 0x100000;

// Opens the log file `path` for appending, creating it readable by its owner only. When the file has reached
// kLogMaxSize it is first cut to its last kLogMaxSize / 2 bytes, through a temporary file renamed into place,
// so that a crash during the cut leaves the old log whole. The descriptor is the caller's to close; -1 when
// the file cannot be opened or cut.
int OpenLogForAppend(const std::string& path);

}  // namespace kelda
