#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace kelda::test {

// The permission bits of what stands at `path` (not following a last symbolic link); 0 when nothing does.
inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace kelda::test
