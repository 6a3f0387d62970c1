#include "bridge/local_members.h"

#include <filesystem>

#include "platform/adapter.h"
#include "platform/autostart.h"
#include "platform/guid.h"
#include "platform/launcher.h"
#include "shell/ini_info.h"
#include "shell/script_log.h"

namespace kelda {

PlatformLocalMembers::PlatformLocalMembers(LocalMemberEdges edges) : m_edges(std::move(edges)) {}

std::string PlatformLocalMembers::GetAdapterInfo() {
  return GetAdapterText();
}

bool PlatformLocalMembers::GetAutoRun() {
  return HasAutoRunEntry(m_edges.env.configHome(), m_edges.exe.exePath());
}

std::string PlatformLocalMembers::NewGuid() {
  return NewGuidText();
}

std::string PlatformLocalMembers::GetIniInfo() {
  // One file, looked for in this order: the user's own copy in the config folder, one beside the executable
  // (a build tree), then the installed one with the program's other data (bin/ and libexec/kelda/ hold
  // programs only).
  const std::string exe = m_edges.exe.folder();
  const std::string home = m_edges.env.configHome();
  const std::string own = home.empty() ? exe : (std::filesystem::path(home) / "kelda").string() + "/";
  const std::string candidates[] = {own, exe, exe + "../share/kelda/", exe + "../../share/kelda/"};
  std::error_code error;
  for (const auto& folder : candidates) {
    if (std::filesystem::exists(folder + "kdconfig.ini", error))
      return BuildIniInfo(folder, m_edges.openQuorv);
  }
  return BuildIniInfo(exe, m_edges.openQuorv);
}

std::string PlatformLocalMembers::GetHisLogin() {
  return m_edges.hisLogin ? m_edges.hisLogin() : std::string();
}

std::string PlatformLocalMembers::GetCurExeParDir() {
  return m_edges.exe.folder();
}

void PlatformLocalMembers::OpenUrl(const std::string& url) {
  kelda::OpenUrl(url, m_edges.env);
}

std::optional<std::string> PlatformLocalMembers::SelectFolder(const std::string& title) {
  if (!m_edges.selectFolder) return std::nullopt;
  return m_edges.selectFolder(title);
}

// Pages may hand in Windows-style paths; the file services take the native form.
bool PlatformLocalMembers::OpenFolder(const std::string& path) {
  return kelda::OpenFolder(NormalizePath(path), m_edges.env);
}

bool PlatformLocalMembers::DeleteFile(const std::string& path) {
  return kelda::DeleteFile(NormalizePath(path));
}

std::string PlatformLocalMembers::GetDownTaskFilePath(const std::string& user) {
  return m_edges.locations.downTaskDbPath(user);
}

void PlatformLocalMembers::Log(const std::string& text) {
  AppendScriptLog(text, m_edges.scriptLogFolder);
}

bool PlatformLocalMembers::SetAutoRun(bool flag) {
  const std::string configHome = m_edges.env.configHome();
  return flag ? RemoveAutoRunEntry(configHome) : SetAutoRunEntry(configHome, m_edges.exe.exePath());
}

bool PlatformLocalMembers::OpenFile(const std::string& path, const std::string& parameters) {
  return kelda::OpenFile(NormalizePath(path), parameters, m_edges.env);
}

}  // namespace kelda
