/*
 * Holds the path helpers: text-only normalising and splitting of paths, the running executable's
 * location read from /proc/self/exe, and folder and file creation through POSIX calls.
 * NormalizePath feeds FolderOfPath and FileNameOfPath, which ExeLocation and the GetExe functions
 * apply to the link's target. CreatePrivateFolder runs CreateFolderTree and then narrows the
 * folder's own mode.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kelda {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string NormalizePath(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c == '\\') c = '/';
  if (startsWith(result, "//") || startsWith(result, "http:") || startsWith(result, "https:") ||
      startsWith(result, "file:") || startsWith(result, "ftp:"))
    return result;
  std::string collapsed;
  collapsed.reserve(result.size());
  // A "/" is kept only when the last kept character is not one: "a//b///c" becomes "a/b/c".
  for (char c : result)
    if (!(c == '/' && !collapsed.empty() && collapsed.back() == '/')) collapsed.push_back(c);
  return collapsed;
}

std::string FolderOfPath(const std::string& path) {
  std::string normalized = NormalizePath(path);
  auto slash = normalized.rfind('/');
  // Keeps the last "/": "dir/f.txt" gives "dir/", a bare "f.txt" gives empty.
  return slash == std::string::npos ? std::string() : normalized.substr(0, slash + 1);
}

std::string FileNameOfPath(const std::string& path) {
  std::string normalized = NormalizePath(path);
  auto slash = normalized.rfind('/');
  return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

ExeLocation::ExeLocation() : ExeLocation(GetExePath()) {}

ExeLocation::ExeLocation(const std::string& exePath)
    : m_exePath(NormalizePath(exePath)),
      m_folder(FolderOfPath(exePath)),
      m_fileName(FileNameOfPath(exePath)) {}

std::string GetExePath() {
  std::vector<char> buffer(4096);
  // The link target may be longer than any fixed buffer; grow until it fits.
  for (int attempt = 0; attempt < 6; ++attempt) {
    // readlink adds no terminating zero and truncates silently, so a result filling the whole
    // buffer may be cut short; the buffer then doubles, from 4096 to at most 131072 bytes over six
    // attempts.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::string GetExeFolder() {
  return FolderOfPath(GetExePath());
}

std::string GetExeFileName() {
  return FileNameOfPath(GetExePath());
}

bool CreateFolderTree(const std::string& path, FolderAccess access) {
  std::string folder = path;
  // "/" itself has size 1 and is kept.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  if (isFolder(folder)) return true;
  auto slash = folder.rfind('/');
  // Parents are made first, recursively; slash > 0 stops at an absolute path's first component
  // instead of recursing on an empty text.
  if (slash != std::string::npos && slash > 0 && !CreateFolderTree(folder.substr(0, slash), access))
    return false;
  if (mkdir(folder.c_str(), access == FolderAccess::kPrivate ? 0700 : 0777) == 0) return true;
  // Another thread or process may have created it in the meantime; that counts as success.
  return errno == EEXIST && isFolder(folder);
}

bool CreatePrivateFolder(const std::string& path) {
  if (!CreateFolderTree(path, FolderAccess::kPrivate)) return false;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  // A folder made by an earlier version, or before the data root was private, is closed now.
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), info.st_mode & 0700) != 0) return false;
  return true;
}

bool CreatePrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return close(fd) == 0;
  // O_EXCL makes any existing entry fail with EEXIST, which counts as success and leaves the entry
  // untouched.
  return errno == EEXIST;
}

bool DeleteFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

}  // namespace kelda
