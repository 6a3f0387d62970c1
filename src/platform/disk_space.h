#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelda {

// The bytes an unprivileged writer may still put on the file system that holds `path` (the path itself, or
// its nearest existing parent folder when it does not exist yet); nothing when it cannot be told.
std::optional<uint64_t> AvailableBytes(const std::string& path);

}  // namespace kelda
