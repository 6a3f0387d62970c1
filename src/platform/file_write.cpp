/*
 * Low-level file writing helpers. WriteAll loops over write until every byte is out.
 * WriteFileReplacing writes into a uniquely named temporary file that ends in kTemporarySuffix,
 * syncs and closes it, and renames it over the target. RemoveTemporaryFiles deletes leftovers of
 * that step by the same suffix.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace kelda {

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // write may take fewer bytes than asked for; the loop sends the rest from the new offset.
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileReplacing(const std::string& path, const std::string& content) {
  const std::string suffix = kTemporarySuffix;
  std::string temporary = path + ".XXXXXX" + suffix;
  // mkostemps replaces the six X's in place; the suffix length tells it they sit just before
  // ".kdtmp", so "a.ini" becomes "a.ini.XXXXXX.kdtmp" with the X's replaced.
  int fd = mkostemps(temporary.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return false;
  // The data is synced before the rename, so the new name cannot become visible ahead of its
  // content reaching the disk.
  bool ok = WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
  // close runs even after a failed write, so the descriptor is never left open.
  ok = close(fd) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  // This is reached on any failure, including a failed rename, and removes the temporary file.
  unlink(temporary.c_str());
  return false;
}

namespace {

bool IsTemporaryFile(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  const std::string name = entry.path().filename().string();
  const std::string suffix = kTemporarySuffix;
  // The name must be longer than the suffix, so a file named only ".kdtmp" is not taken.
  return !entry.is_symlink(ec) && entry.is_regular_file(ec) && name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int RemoveTemporaryFiles(const std::string& folder, FolderWalk walk) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that is itself a symbolic link is not walked at all.
  if (folder.empty() || fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return 0;
  int removed = 0;
  const auto consider = [&removed](const fs::directory_entry& entry) {
    std::error_code removeError;
    // Removal errors are ignored; only files actually removed are counted.
    if (IsTemporaryFile(entry) && fs::remove(entry.path(), removeError)) ++removed;
  };
  if (walk == FolderWalk::kTopOnly) {
    // The walk ends at the first iteration error, and whatever was removed up to then is still
    // counted.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      consider(*it);
  } else {
    // Without follow_directory_symlink the iterator lists a link to a folder but does not enter it.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      consider(*it);
  }
  return removed;
}

}  // namespace kelda
