#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <filesystem>

namespace kelda {

std::optional<uint64_t> AvailableBytes(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // A task's folder is made only when its first file is written; the file system is the same as its
  // parent's.
  std::filesystem::path probe(path);
  std::error_code ec;
  while (!probe.empty() && !std::filesystem::exists(probe, ec)) {
    const auto parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  struct statvfs info {};
  if (probe.empty() || ::statvfs(probe.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace kelda
