#pragma once

#include <string>

#include "platform/environment.h"
#include "platform/settings.h"

namespace kelda {

// The program's own data folder, ending with "/": settings.dataDir when set, else $XDG_DATA_HOME/kelda/
// (default ~/.local/share/kelda/). Only computes the text; the folder is created by whoever first stores
// something there. Empty when neither a data dir nor a home folder is known.
std::string DataRootFolder(const Settings& settings, const Environment& env);

// The user's download folder as the desktop names it, without a trailing "/": $XDG_DOWNLOAD_DIR from the
// environment, else XDG_DOWNLOAD_DIR in configHome/user-dirs.dirs, else ~/Downloads.
std::string UserDownloadFolder(const Environment& env);

// Where downloads go by default, each ending with "/": UserDownloadFolder + "/KeldaDownload/", and
// ~/KeldaDownload/ for when the first cannot be created. Either is empty when unknown. Only computes the
// texts; the folder is chosen and created each time it is asked for (DataLocations).
struct DownloadFolderChoice {
  std::string preferred;
  std::string fallback;
};
DownloadFolderChoice DefaultDownloadFolders(const Environment& env);

// Where the per-user engine lock lives: $XDG_RUNTIME_DIR/kelda.lock, else dataRootFolder + "kelda.lock".
std::string EngineLockPath(const Environment& env, const std::string& dataRootFolder);
// Where the engine host of the user listens: $XDG_RUNTIME_DIR/kelda/engine.sock, else under the data root
// ("run/engine.sock"), for a system without a runtime folder.
std::string EngineSocketPath(const Environment& env, const std::string& dataRootFolder);

}  // namespace kelda
