#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/paths.h"
#include "storage/data_locations.h"

namespace kelda {

// The kdApp members that are answered at once on the page's side without leaving the web process. Called on
// the thread that runs the page's scripts. An empty text from the three readers (adapter, settings, history)
// means "nothing to return" and the page gets undefined.
class LocalMembers {
 public:
  virtual ~LocalMembers() = default;

  // name@MAC@IPv4 of the first usable adapter, or empty.
  virtual std::string GetAdapterInfo() = 0;
  virtual bool GetAutoRun() = 0;
  virtual std::string NewGuid() = 0;
  // The page's settings object as JSON text.
  virtual std::string GetIniInfo() = 0;
  // The sign-in history as JSON text.
  virtual std::string GetHisLogin() = 0;
  // The executable's folder, ending with "/".
  virtual std::string GetCurExeParDir() = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  // The chosen folder, or nothing when the user cancelled or nobody can be asked.
  virtual std::optional<std::string> SelectFolder(const std::string& title) = 0;
  virtual bool OpenFolder(const std::string& path) = 0;
  // True when the file was deleted.
  virtual bool DeleteFile(const std::string& path) = 0;
  virtual std::string GetDownTaskFilePath(const std::string& user) = 0;
  virtual void Log(const std::string& text) = 0;
  // Works inverted, as the page expects: false turns start with the session on, true turns it off. Returns
  // whether the change succeeded.
  virtual bool SetAutoRun(bool flag) = 0;
  virtual bool OpenFile(const std::string& path, const std::string& parameters) = 0;
};

// The edges PlatformLocalMembers works over; all are owned by the application object and outlive it.
struct LocalMemberEdges {
  const Environment& env;
  const ExeLocation& exe;
  const DataLocations& locations;
  // The open-API base the program uses, reported to the page as "openQuorv".
  std::string openQuorv;
  // The log folder, where the script log "kd.log" goes (the data root, beside the download log); empty
  // loses the script's lines.
  std::string scriptLogFolder;
  // Builds the sign-in history JSON (the account layer owns the saved sign-ins).
  std::function<std::string()> hisLogin;
  // Asks the user for a folder; a front end without a person to ask answers nothing.
  std::function<std::optional<std::string>(const std::string& title)> selectFolder;
};

// The local members over the platform and shell services. Safe to call from any one thread at a time.
class PlatformLocalMembers : public LocalMembers {
 public:
  explicit PlatformLocalMembers(LocalMemberEdges edges);

  std::string GetAdapterInfo() override;
  bool GetAutoRun() override;
  std::string NewGuid() override;
  std::string GetIniInfo() override;
  std::string GetHisLogin() override;
  std::string GetCurExeParDir() override;
  void OpenUrl(const std::string& url) override;
  std::optional<std::string> SelectFolder(const std::string& title) override;
  bool OpenFolder(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  std::string GetDownTaskFilePath(const std::string& user) override;
  void Log(const std::string& text) override;
  bool SetAutoRun(bool flag) override;
  bool OpenFile(const std::string& path, const std::string& parameters) override;

 private:
  LocalMemberEdges m_edges;
};

}  // namespace kelda
