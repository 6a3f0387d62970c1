#include "storage/data_locations.h"

#include <filesystem>
#include <utility>

#include "platform/paths.h"

namespace kelda {

namespace {

std::string withTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// A name used as one folder below a folder of ours must stay one folder: no separator of either style (paths
// from the page are normalised from "\" to "/" elsewhere), no NUL that would cut the path short, and nothing
// that names the parent or the folder itself.
bool isSingleFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool isFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

DataLocations::DataLocations(std::string dataRootFolder, std::string downloadFolder,
                             std::string fallbackDownloadFolder)
    : m_dataRootFolder(withTrailingSlash(std::move(dataRootFolder))),
      m_exAppDbPath(m_dataRootFolder + "ExAppInfo.db"),
      m_downloadFolder(withTrailingSlash(std::move(downloadFolder))),
      m_fallbackDownloadFolder(withTrailingSlash(std::move(fallbackDownloadFolder))) {}

std::string UserTaskDbPath(const std::string& dataRootFolder, const std::string& user) {
  if (!isSingleFolderName(user)) return {};
  return dataRootFolder + "users/" + user + "/DownTask.db";
}

std::string DataLocations::userFolder(const std::string& user) const {
  if (!isSingleFolderName(user)) return {};
  std::string folder = m_dataRootFolder + "users/" + user;
  // A folder that cannot be created still yields its path: opening a database in it then fails with its own
  // error, which says more than an empty path would.
  CreatePrivateFolder(m_dataRootFolder + "users");
  CreatePrivateFolder(folder);
  return folder;
}

std::string DataLocations::downTaskDbPath(const std::string& user) const {
  std::string folder = userFolder(user);
  return folder.empty() ? folder : folder + "/DownTask.db";
}

std::string DataLocations::subDownTaskDbPath(const std::string& user) const {
  std::string folder = userFolder(user);
  return folder.empty() ? folder : folder + "/SubDownTask.db";
}

std::string DataLocations::defaultDownloadFolder() const {
  for (const std::string* candidate : {&m_downloadFolder, &m_fallbackDownloadFolder})
    if (!candidate->empty() && CreateFolderTree(*candidate)) return *candidate;
  return {};
}

std::string DataLocations::taskSaveFolder(const std::string& folder, const std::string& name) const {
  std::string result;
  if (!folder.empty() && isFolder(folder)) {
    result = withTrailingSlash(folder);
  } else {
    std::string downloads = defaultDownloadFolder();
    if (downloads.empty() || !isSingleFolderName(name)) return {};
    result = downloads + name + "/";
  }
  CreateFolderTree(result);
  return result;
}

}  // namespace kelda
