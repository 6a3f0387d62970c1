/*
 * Builds the text of the program's per-user paths from the settings and the environment: the data
 * root, the user's download folder and the two default download targets under it, and the engine's
 * lock and socket paths. The only file access here is reading user-dirs.dirs. A function returns
 * an empty text when the folder it builds on is unknown, so callers test for empty before use.
 */
#include "platform/locations.h"

#include <fstream>

#include "platform/paths.h"

namespace kelda {

namespace {

// An empty folder stays empty instead of becoming "/".
std::string withTrailingSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted text that is either absolute or starts with
// "$HOME/", with "\" escaping the next character, as xdg-user-dirs writes it.
std::string downloadDirFromUserDirs(const Environment& env) {
  std::string configHome = env.configHome();
  if (configHome.empty()) return {};
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    // 17 is the length of the key with its "="; other keys and comment lines are passed over.
    if (start == std::string::npos || line.compare(start, 17, "XDG_DOWNLOAD_DIR=") != 0) continue;
    std::string raw = line.substr(start + 17);
    if (raw.size() < 2 || raw.front() != '"') return {};
    std::string value;
    for (size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value.push_back(raw[i]);
    }
    // Only a "$HOME" prefix is substituted: with home "/home/u", "$HOME/Downloads" becomes
    // "/home/u/Downloads"; a value still relative afterwards is rejected below.
    if (value.rfind("$HOME", 0) == 0) {
      std::string home = env.home();
      if (home.empty()) return {};
      value = home + value.substr(5);
    }
    return !value.empty() && value[0] == '/' ? value : std::string();
  }
  return {};
}

}  // namespace

std::string DataRootFolder(const Settings& settings, const Environment& env) {
  if (!settings.dataDir.empty()) return withTrailingSlash(settings.dataDir);
  std::string dataHome = env.dataHome();
  return dataHome.empty() ? std::string() : dataHome + "/kelda/";
}

std::string UserDownloadFolder(const Environment& env) {
  std::string folder = env.get("XDG_DOWNLOAD_DIR");
  // An environment value that is not absolute counts as unset.
  if (folder.empty() || folder[0] != '/') folder = downloadDirFromUserDirs(env);
  if (folder.empty()) {
    std::string home = env.home();
    if (home.empty()) return {};
    folder = home + "/Downloads";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

DownloadFolderChoice DefaultDownloadFolders(const Environment& env) {
  DownloadFolderChoice choice;
  std::string userFolder = UserDownloadFolder(env);
  if (!userFolder.empty()) choice.preferred = withTrailingSlash(userFolder) + "KeldaDownload/";
  std::string home = env.home();
  if (!home.empty()) choice.fallback = withTrailingSlash(home) + "KeldaDownload/";
  return choice;
}

std::string EngineLockPath(const Environment& env, const std::string& dataRootFolder) {
  std::string runtime = env.get("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') return withTrailingSlash(runtime) + "kelda.lock";
  // Relies on dataRootFolder ending with "/", as DataRootFolder returns it; an empty root gives
  // the relative "kelda.lock".
  return dataRootFolder + "kelda.lock";
}

std::string EngineSocketPath(const Environment& env, const std::string& dataRootFolder) {
  std::string runtime = env.get("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') return withTrailingSlash(runtime) + "kelda/engine.sock";
  // With an empty data root this is the relative "run/engine.sock".
  return withTrailingSlash(dataRootFolder) + "run/engine.sock";
}

}  // namespace kelda
