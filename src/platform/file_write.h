#pragma once

#include <cstddef>
#include <string>

namespace kelda {

// Writes all `size` bytes to the descriptor, going on after short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size);

// Replaces the file with `content` through a temporary file in the same folder that is renamed into place, so
// readers and a crash see either the old file or the new one, never a partial one. The temporary file is
// removed when anything fails. The new file is readable by its owner only.
bool WriteFileReplacing(const std::string& path, const std::string& content);

}  // namespace kelda
