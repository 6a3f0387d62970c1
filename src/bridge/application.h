#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "account/account.h"
#include "bridge/command_target.h"
#include "bridge/host_application.h"
#include "bridge/local_members.h"
#include "dataservices/browse_query.h"
#include "dataservices/task_export.h"
#include "engine/engine_executors.h"
#include "engine/task_manager.h"
#include "extapps/ex_app_store.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process_lock.h"
#include "platform/settings.h"
#include "service/client_service.h"
#include "service/download_service.h"
#include "service/http_client.h"
#include "service/login_grant.h"
#include "service/open_api.h"
#include "service/service_error_reporter.h"
#include "shell/down_log.h"
#include "storage/app_databases.h"
#include "storage/browse_index_upkeep.h"
#include "storage/data_locations.h"
#include "storage/secret_store.h"

namespace kelda {

// The one owner of everything that lives as long as the process: settings, the transport with its two
// clients, the service families, the databases, the account with its session and quotas, and the task
// manager. Made once by a front end's main and passed by reference; a test makes one over its own data folder
// and service URLs. It serves the forwarded commands (CommandTarget) and the page's local members.
//
// Threads: the commands run on the front end's command thread (ExportTaskData and DownloadExApp on workers);
// the engine's threads are the task manager's; StopAll may be called from any thread.
class KeldaApplication : public HostApplication, public CommandTarget {
 public:
  struct Options {
    // A person to ask for a folder; a headless front end answers nothing.
    std::function<std::optional<std::string>(const std::string& title)> selectFolder;
    DownTaskManager::Timing engineTiming{};
    // Where remembered passwords go; null asks the desktop for its keyring.
    std::unique_ptr<SecretStore> secrets;
  };

  KeldaApplication(const Settings& settings, Environment env, Options options);
  ~KeldaApplication() override;
  KeldaApplication(const KeldaApplication&) = delete;
  KeldaApplication& operator=(const KeldaApplication&) = delete;

  // HostApplication
  LocalMembers& localMembers() override { return m_localMembers; }
  CommandTarget& commandTarget() override { return *this; }
  bool StopAll(std::chrono::milliseconds deadline) override;

  // CommandTarget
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
  TextAnswer GetTaskMissing(const std::string& param) override;
  TextAnswer GetDeletePlan(const std::string& param) override;
  TextAnswer RenewToken(const std::string& rejectedToken) override;
  TextAnswer GetTaskOverview(const std::string& param) override;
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

  // The hit count and the first `rows` records of a search, with `displayCols` filled, under the signed-in
  // session. False, with the service's reason, when the search fails.
  bool SearchPatents(const std::string& expression, const std::string& dbs, int32_t rows,
                     const std::string& displayCols, _patsinfo_tag& hits, std::string& errorText);
  // The weekly-update packages the service offers the signed-in user, by issue.
  bool ListPackages(std::vector<_issue_tag>& issues, std::string& errorText);

  const Settings& settings() const { return m_settings; }
  const DataLocations& locations() const { return m_locations; }
  HttpTransport& transport() { return m_transport; }
  OpenApi& openApi() { return m_openApi; }
  DownloadService& downloadService() { return m_downloadService; }
  ServiceErrorReporter& reporter() { return m_reporter; }
  DownLog& downLog() { return m_downLog; }
  AppDatabases& databases() { return m_databases; }
  Account& account() { return m_account; }
  DownTaskManager& taskManager() { return m_taskManager; }
  ExAppStore& exApps() { return m_exApps; }
  // True once this process runs the engine; false while another process held the engine lock at sign-in.
  bool RunsEngine();
  // Takes the engine lock for the life of the process, as the engine host does before it serves anyone;
  // false when another process holds it.
  bool TakeEngineLock();
  // Opens the tasks of the last signed-in user from the saved sign-in record, without reaching the service:
  // listing, browsing and exporting need no session. The user whose tasks are open (also when they were
  // already), or empty when no sign-in is saved. With kActive only a user who has not signed out since.
  enum class SavedUser { kLast, kActive };
  std::string OpenSavedUser(SavedUser which = SavedUser::kLast);
  // True while a task runs or waits to run.
  bool EngineBusy() const;
  // Stops the extension-app downloads under way (their apps stay listed as incomplete); the next download
  // goes ahead. For a front end whose user interrupted an install.
  void CancelExAppDownloads() { m_exAppsCancelled = true; }

 private:
  // Runs the task manager for `user` on the calling thread, holding the engine lock so that two processes
  // never run one user's tasks at once.
  void RunEngine(const std::string& user, const std::function<void()>& started);

  const Settings m_settings;
  const Environment m_env;
  const ExeLocation m_exe;
  DataLocations m_locations;
  DownLog m_downLog;
  HttpTransport m_transport;
  LoginGrant m_loginGrant;
  OpenApi m_openApi;
  DownloadService m_downloadService;
  ClientService m_clientService;
  ServiceErrorReporter m_reporter;
  std::unique_ptr<SecretStore> m_secrets;
  AppDatabases m_databases;
  Account m_account;
  DownTaskManager m_taskManager;
  EngineExecutors m_executors;
  TaskPatentBrowser m_browser;
  // Ends before the task manager and the browser it serves.
  BrowseIndexUpkeep m_indexUpkeep;
  TaskDataExporter m_exporter;
  std::atomic<bool> m_exAppsCancelled{false};
  ExAppStore m_exApps;
  PlatformLocalMembers m_localMembers;

  std::mutex m_lockMutex;
  std::unique_ptr<ProcessLock> m_engineLock;
};

}  // namespace kelda
