#pragma once

#include <string>

namespace kelda {

// Turns "\" into "/" (the page may send Windows-style paths) and collapses doubled separators. Texts that
// begin with "//" or with the URL schemes "http:", "https:", "file:" or "ftp:" keep their separators as they
// are.
std::string NormalizePath(const std::string& text);

// The normalised path up to and including its last "/"; empty when it has none.
std::string FolderOfPath(const std::string& path);

// The part of the normalised path after its last "/"; the whole text when it has none.
std::string FileNameOfPath(const std::string& path);

// Where the running executable lives. Built once by the application object and never changed afterwards, so
// any thread may read it without a lock; tests build one from any path they like.
class ExeLocation {
 public:
  // Reads /proc/self/exe.
  ExeLocation();
  explicit ExeLocation(const std::string& exePath);

  const std::string& exePath() const { return m_exePath; }
  // Ends with "/".
  const std::string& folder() const { return m_folder; }
  const std::string& fileName() const { return m_fileName; }

 private:
  std::string m_exePath;
  std::string m_folder;
  std::string m_fileName;
};

// The running executable's path from /proc/self/exe; empty when it cannot be read.
std::string GetExePath();
// Folder of the running executable, ending with "/". Computed on every call: reading the link is cheap and
// keeps no state to guard.
std::string GetExeFolder();
std::string GetExeFileName();

// Who may enter the folders CreateFolderTree makes: kShared leaves it to the user's umask (the download
// folders the user chooses), kPrivate makes them the user's alone (0700), as everything in the data root is.
enum class FolderAccess { kShared, kPrivate };

// Creates the folder and every missing parent, with `access`. One trailing "/" is ignored. True when the
// folder exists afterwards; folders that already exist keep their mode.
bool CreateFolderTree(const std::string& path, FolderAccess access = FolderAccess::kShared);

// Creates the folder and its missing parents as kPrivate, and makes the folder itself private when it already
// existed with a wider mode. True when it exists afterwards.
bool CreatePrivateFolder(const std::string& path);

// Creates an empty file readable and writable by its owner only, unless something already sits at `path`
// (which is left as it is), so that what is later written into it stays private whatever the writer's own
// mode. True when a file exists at `path` afterwards.
bool CreatePrivateFile(const std::string& path);

// Removes one file; true when it was removed.
bool DeleteFile(const std::string& path);

}  // namespace kelda
