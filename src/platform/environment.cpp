/*
 * Copies the environment variables into a map and derives the user's home and XDG folders from
 * them. fromProcess fills the map from environ, and get returns an empty string for an unset name.
 * home prefers $HOME and falls back to the password database. configHome and dataHome take their
 * XDG variable when it is absolute and otherwise join a fixed name onto home().
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace kelda {

namespace {

// The XDG base-directory rules ignore relative values.
std::string absoluteOrEmpty(const std::string& value) {
  return !value.empty() && value[0] == '/' ? value : "";
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// base + "/" + name, without doubling the separator when base is the root folder.
std::string joined(const std::string& base, const char* name) {
  if (base.empty()) return {};
  // An empty home gives an empty result rather than "/.config"; a home of "/" gives "/.config".
  return (base == "/" ? base : base + "/") + name;
}

}  // namespace

Environment Environment::fromProcess() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    // Entries without "=" or with an empty name are skipped; when a name appears twice, emplace
    // keeps the first value.
    if (eq == std::string::npos || eq == 0) continue;
    env.m_variables.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

std::string Environment::get(const std::string& name) const {
  auto it = m_variables.find(name);
  return it == m_variables.end() ? std::string() : it->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> result;
  result.reserve(m_variables.size());
  for (const auto& [name, value] : m_variables) result.push_back(name + "=" + value);
  return result;
}

std::string Environment::home() const {
  std::string home = get("HOME");
  if (!home.empty()) return withoutTrailingSlash(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; the fixed size is the fallback for that
  // case.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with found left null when no entry exists, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return withoutTrailingSlash(found->pw_dir);
  return {};
}

std::string Environment::configHome() const {
  std::string value = absoluteOrEmpty(get("XDG_CONFIG_HOME"));
  if (!value.empty()) return withoutTrailingSlash(value);
  return joined(home(), ".config");
}

std::string Environment::dataHome() const {
  std::string value = absoluteOrEmpty(get("XDG_DATA_HOME"));
  if (!value.empty()) return withoutTrailingSlash(value);
  return joined(home(), ".local/share");
}

}  // namespace kelda
