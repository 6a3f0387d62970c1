#pragma once

#include <string>

namespace kelda {

// Where the program keeps its own data and where downloads go by default. All paths are UTF-8 texts; folder
// texts end with "/". Holds only texts fixed at construction, so any thread may use it; the folders it
// creates on the way are created with tolerance for a concurrent creator.
// The path DataLocations::downTaskDbPath gives for `user` under `dataRootFolder`, without making the user's
// folder; empty for a name that is no single folder name.
std::string UserTaskDbPath(const std::string& dataRootFolder, const std::string& user);

class DataLocations {
 public:
  // `dataRootFolder`: the program's data folder (e.g. $XDG_DATA_HOME/kelda/). `downloadFolder`: the preferred
  // default download folder; `fallbackDownloadFolder`: the one taken when the preferred one cannot be
  // created.
  DataLocations(std::string dataRootFolder, std::string downloadFolder, std::string fallbackDownloadFolder);

  const std::string& dataRootFolder() const { return m_dataRootFolder; }
  std::string appSettingDbPath() const { return m_dataRootFolder + "AppSetting.db"; }
  const std::string& exAppDbPath() const { return m_exAppDbPath; }

  // The user's own folder, created with its parents on every call. User names come from the service and the
  // page, so a name that is empty, "." or "..", or holds a path separator or a NUL byte gives the empty text
  // instead of a path outside the users folder; callers treat the empty text as "no such folder".
  std::string userFolder(const std::string& user) const;
  // Empty when userFolder is.
  std::string downTaskDbPath(const std::string& user) const;
  std::string subDownTaskDbPath(const std::string& user) const;

  // The preferred download folder when it exists or can be created, else the fallback when that can, else
  // the empty text. Decided anew on every call, since a removable disk may come and go.
  std::string defaultDownloadFolder() const;

  // The folder a new task's files go to: `folder` when it names an existing folder, otherwise the default
  // download folder plus the sub-folder `name`. Created when missing; always ends with "/". Empty when
  // neither is available or `name` is not a single usable folder name, so that nothing lands in the working
  // directory or outside the download folder.
  std::string taskSaveFolder(const std::string& folder, const std::string& name) const;

 private:
  std::string m_dataRootFolder;
  std::string m_exAppDbPath;
  std::string m_downloadFolder;
  std::string m_fallbackDownloadFolder;
};

}  // namespace kelda
