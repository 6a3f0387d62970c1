#pragma once

#include <chrono>
#include <string>

#include "bridge/bridge_host.h"
#include "bridge/command_target.h"
#include "bridge/local_members.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "storage/data_locations.h"

namespace kelda {

// A command target for builds without the application object. Commands that answer do so with a failure and
// the error text kUnavailableText, so a page or a script sees the refusal instead of waiting; transfers fail
// and therefore stay silent, and nothing is changed anywhere. Safe from any thread.
class UnavailableCommandTarget : public CommandTarget {
 public:
  static constexpr const char* kUnavailableText = "command not available in this build";

  TransferAnswer Posts(const std::string& url, const std::string& body) override;
  TransferAnswer Post(const std::string& url, const std::string& body) override;
  TransferAnswer Gets(const std::string& url) override;
  TransferAnswer Get(const std::string& url) override;
  TextAnswer Login(const std::string& user, const std::string& password, bool autoLogin,
                   bool rememberPassword) override;
  std::string GetRealTimeDownCnt() override;
  void ShowWindow(int32_t showCommand) override;
  FlagAnswer NewDownTask(const std::string& param) override;
  FlagAnswer NewSubDownOnTaskNums(const std::string& param) override;
  TextAnswer BrowseTaskPatent(const std::string& param) override;
  void CtrlDownTask(const std::string& param, int32_t controlCommand, int32_t deleteData) override;
  TextAnswer GetDownTask(const std::string& param) override;
  TextAnswer GetTaskDownloaded(const std::string& param) override;
  FlagAnswer ExportTaskData(const std::string& id, const std::string& downId, int32_t contentType,
                            int32_t columns, const std::string& destination) override;
  FlagAnswer UploadFile(const std::string& url, const std::string& path) override;
  void SaveLoginUserInfo(const LoginInfo& record) override;
  TextAnswer GetExAppSize(const std::string& param) override;
  TextAnswer GetExAppDownloaded(const std::string& param) override;
  std::optional<ExAppDownload> ResolveExAppDownload(const std::string& param) override;
  std::optional<TextAnswer> DownloadExApp(const ExAppDownload& app) override;
  void UninstallExApp(int32_t id) override;
  void ResetUserCfg(const std::string& param) override;
  void Move() override;
};

// kelda-bridge's application while the full application object is not part of the build: the local members
// work over the platform and shell services, the commands are refused, and there is no engine to stop.
class LocalOnlyHostApplication : public HostApplication {
 public:
  LocalOnlyHostApplication(const Settings& settings, Environment env);

  LocalMembers& localMembers() override { return m_local; }
  CommandTarget& commandTarget() override { return m_target; }
  bool StopAll(std::chrono::milliseconds) override { return true; }

 private:
  Environment m_env;
  ExeLocation m_exe;
  DataLocations m_locations;
  PlatformLocalMembers m_local;
  UnavailableCommandTarget m_target;
};

}  // namespace kelda
