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
  // Beside the executable in a build tree; an installed program keeps it with its other data, since bin/
  // holds programs only.
  std::string folder = m_edges.exe.folder();
  std::error_code error;
  if (!std::filesystem::exists(folder + "kdconfig.ini", error) &&
      std::filesystem::exists(folder + "../share/kelda/kdconfig.ini", error))
    folder += "../share/kelda/";
  return BuildIniInfo(folder, m_edges.openQuorv);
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
