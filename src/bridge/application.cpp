/*
 * Builds the program's services, hands them to one another and serves the front end's commands.
 * The constructor creates the locations, transport, service clients, databases, account, task
 * manager and browsers, then connects them through callbacks: index requests go to the index
 * upkeep, extension-app reloads go to the extension-app store, and the engine is started through
 * RunEngine. Most command methods forward to one member and repack its result as a TextAnswer or
 * FlagAnswer. A per-user process lock, guarded by m_lockMutex, lets only one process run the
 * tasks. The destructor and StopAll stop the engine's threads before anything else is done.
 */
#include "bridge/application.h"

#include <Poco/JSON/Object.h>

#include "account/desktop_secret_store.h"
#include "dataservices/task_summary.h"
#include "engine/task_tables.h"
#include "platform/debug_output.h"
#include "platform/locations.h"
#include "shell/json_text.h"

namespace kelda {

namespace {

DataLocations makeLocations(const Settings& settings, const Environment& env) {
  const auto downloads = DefaultDownloadFolders(env);
  // The data root and both candidate download folders, preferred and fallback, go into
  // DataLocations together.
  return DataLocations(DataRootFolder(settings, env), downloads.preferred, downloads.fallback);
}

}  // namespace

KeldaApplication::KeldaApplication(const Settings& settings, Environment env, Options options)
    : m_settings(settings),
      m_env(std::move(env)),
      m_locations(makeLocations(m_settings, m_env)),
      m_downLog(m_locations.dataRootFolder()),
      m_transport(m_settings, m_env),
      m_loginGrant(m_transport, m_settings),
      m_openApi(m_transport, m_settings),
      m_downloadService(m_transport, m_settings),
      m_clientService(m_transport),
      // The account is made below; the reporter reads its session only when something fails later on.
      m_reporter(
          m_downloadService, [this] { return m_account.session().downSvcParam(); }, m_downLog),
      m_secrets(options.secrets ? std::move(options.secrets) : OpenDesktopSecretStore(m_env)),
      m_databases(m_locations, m_settings.databaseKey, m_reporter, m_secrets.get()),
      m_account(m_settings, m_transport, m_loginGrant, m_clientService, m_downloadService, m_databases,
                m_secrets.get()),
      m_taskManager(m_databases, m_locations, m_settings.databaseKey, m_downloadService, m_account.session(),
                    m_account.quotas(), m_account.settings(), m_downLog, m_reporter, options.engineTiming),
      m_executors(m_taskManager, m_openApi, m_transport, m_downloadService, m_account.session(),
                  m_account.quotas(), m_databases, m_reporter, m_settings),
      m_browser(TaskDbPathsIn(m_taskManager.taskList()), m_settings.databaseKey),
      m_indexUpkeep(
          m_settings.databaseKey,
          [this](const std::string& path) { return m_taskManager.WritesDatabase(path); },
          [](CppSQLite3DB& db, const StopSignal& stop) { return StoreTaskSummaries(db, stop); }),
      m_exporter(TaskDbPathsIn(m_taskManager.taskList()),
                 ExportSettings{m_settings.databaseKey, m_settings.gazetteServerUrl, m_exe.folder()},
                 m_taskManager.stopSignal()),
      m_exApps(m_locations.exAppDbPath(), m_settings.databaseKey, m_transport, m_account.session(),
               [this] { return m_taskManager.exitRequested() || m_exAppsCancelled.load(); }),
      m_localMembers(LocalMemberEdges{
          m_env, m_exe, m_locations, m_settings.openApiUrl, m_locations.dataRootFolder(),
          [this] { return m_account.HisLogin(); },
          options.selectFolder ? options.selectFolder
                               : [](const std::string&) { return std::optional<std::string>(); }}) {
  m_transport.ApplyStartupValues();
  m_exApps.SetRetry(RetryPolicy{}, m_taskManager.stopWait());
  m_executors.Plug();
  // Requests from the executors pass true and skip the finished-task check below, which applies
  // only to the browser's own requests.
  m_executors.context().browseIndexes = [this](const std::string& path) {
    m_indexUpkeep.Request(path, true);
  };
  m_browser.SetIndexRequest([this](const std::string& path) {
    // Only for finished tasks: indexes on a task that is still to download would be kept up by its every
    // write when it goes on.
    bool finished = false;
    // Every task with this path is checked, and any unfinished one ends the request. A path that
    // matches no task leaves finished false, so nothing is requested.
    for (const auto& task : m_taskManager.taskList().all()) {
      if (task->strDesFullPath != path) continue;
      if (task->iDownStatus != kTaskCompleted) return;
      finished = true;
    }
    if (finished) m_indexUpkeep.Request(path);
  });
  m_taskManager.SetExtAppReload([this] {
    // The error text is dropped, so a failed reload is not reported from here.
    std::string errorText;
    m_exApps.LoadExApps(errorText);
  });
  m_account.SetEngineStarter(
      [this](const std::string& user, std::function<void()> started) { RunEngine(user, started); });
}

KeldaApplication::~KeldaApplication() {
  // The engine's threads use everything above; they end before anything is torn down.
  m_taskManager.Shutdown(std::chrono::seconds(30));
}

bool KeldaApplication::StopAll(std::chrono::milliseconds deadline) {
  const bool stopped = m_taskManager.Shutdown(deadline);
  // Browse connections are closed whether or not the shutdown finished by the deadline; only the
  // shutdown's result is returned.
  m_browser.CloseConnections();
  return stopped;
}

bool KeldaApplication::RunsEngine() {
  std::lock_guard lock(m_lockMutex);
  // True once this process has taken the engine lock; the lock object is kept from then on.
  return m_engineLock != nullptr;
}

bool KeldaApplication::TakeEngineLock() {
  std::lock_guard lock(m_lockMutex);
  // A lock already held is not taken again. A failed tryLock leaves m_engineLock null, so a later
  // call can try again.
  if (m_engineLock) return true;
  auto engineLock = std::make_unique<ProcessLock>(EngineLockPath(m_env, m_locations.dataRootFolder()));
  if (!engineLock->tryLock()) return false;
  m_engineLock = std::move(engineLock);
  return true;
}

std::string KeldaApplication::OpenSavedUser(SavedUser which) {
  // A user whose tasks are already loaded wins over the saved records.
  if (std::string user = m_taskManager.currentUser(); !user.empty()) return user;
  std::vector<LoginInfo> saved;
  if (!m_databases.GetLoginInfo(saved)) return {};
  for (const auto& record : saved) {
    // Only a record marked as the last signed-in user and carrying a name is taken, and only the
    // first one in table order.
    if (!record.bLastLoginUser || record.strUserName.empty()) continue;
    // For kActive, a last user without auto login ends the search with no user instead of looking
    // further.
    if (which == SavedUser::kActive && !record.bAutoLogin) return {};
    m_account.OpenOffline(record.strUserName, record);
    return record.strUserName;
  }
  return {};
}

bool KeldaApplication::EngineBusy() const {
  for (const auto& task : m_taskManager.taskList().all()) {
    const int status = task->iDownStatus.load();
    // A task waiting to retry after an outage starts again by itself: the host must stay for it.
    if (status == kTaskWaiting || status == kTaskRunning || status == kTaskRetryWaiting) return true;
  }
  return false;
}

void KeldaApplication::RunEngine(const std::string& user, const std::function<void()>& started) {
  {
    std::lock_guard lock(m_lockMutex);
    // This repeats TakeEngineLock, but a failure is logged and ends the call, so `started` is not
    // called and no task runs.
    if (!m_engineLock) {
      auto engineLock = std::make_unique<ProcessLock>(EngineLockPath(m_env, m_locations.dataRootFolder()));
      if (!engineLock->tryLock()) {
        // Another Kelda process runs this user's tasks; running them here too would fetch everything twice.
        m_downLog.Write(4, "engine lock %s is held by another process; tasks are not run here",
                        engineLock->path().c_str());
        DebugOutput("engine lock held elsewhere: " + engineLock->path());
        return;
      }
      m_engineLock = std::move(engineLock);
    }
  }
  // A sign-in into an engine already running (its tasks opened offline) lets the waiting usage reports go.
  m_taskManager.WakeReportDrain();
  m_taskManager.Run(user, started);
}

// The recipes behind Pub_Posts and Pub_Post, for the HTTP status of a refusal.
TransferAnswer KeldaApplication::Posts(const std::string& url, const std::string& body) {
  TransferAnswer answer;
  TransferOutcome outcome;
  answer.code =
      m_transport.PostInsecure(m_transport.downSvcClient, url, body, answer.body, answer.errorText, &outcome);
  // Only the POST variants report an HTTP status; Gets and Get leave the answer's status at its
  // default.
  answer.httpStatus = outcome.httpStatus;
  return answer;
}

TransferAnswer KeldaApplication::Post(const std::string& url, const std::string& body) {
  TransferAnswer answer;
  TransferOutcome outcome;
  answer.code =
      m_transport.PostForm(m_transport.downSvcClient, url, body, answer.body, answer.errorText, &outcome);
  answer.httpStatus = outcome.httpStatus;
  return answer;
}

TransferAnswer KeldaApplication::Gets(const std::string& url) {
  TransferAnswer answer;
  answer.code = m_transport.Pub_Gets(url, answer.body, answer.errorText);
  return answer;
}

TransferAnswer KeldaApplication::Get(const std::string& url) {
  TransferAnswer answer;
  answer.code = m_transport.Pub_Get(url, answer.body, answer.errorText);
  return answer;
}

TextAnswer KeldaApplication::Login(const std::string& user, const std::string& password, bool autoLogin,
                                   bool rememberPassword) {
  auto [json, errorText] = m_account.Login(user, password, autoLogin, rememberPassword);
  return {std::move(json), std::move(errorText)};
}

std::string KeldaApplication::GetRealTimeDownCnt() {
  return m_account.RealTimeDownCnt();
}

void KeldaApplication::ShowWindow(int32_t) {}

bool KeldaApplication::SearchPatents(const std::string& expression, const std::string& dbs, int32_t rows,
                                     const std::string& displayCols, _patsinfo_tag& hits,
                                     std::string& errorText) {
  _exprpatinfo_tag request;
  request.exp = expression;
  request.dbs = dbs;
  // The hits asked for run from 0 to `rows`, so `rows` sets how many are fetched.
  request.from = 0;
  request.to = rows;
  request.displayCols = displayCols;
  request.base = m_account.session().openApiParam();
  // Success is a return code of 0; on failure the error text is left in `errorText`.
  return m_openApi.Pub_DownPatsAbsInfo(request, hits, errorText) == 0;
}

bool KeldaApplication::ListPackages(std::vector<_issue_tag>& issues, std::string& errorText) {
  return m_openApi.Pub_GetIssuesInfo(m_account.session().openApiParam(), issues, errorText) == 0;
}

FlagAnswer KeldaApplication::NewDownTask(const std::string& param) {
  FlagAnswer answer;
  answer.ok = m_taskManager.newDownTask(param, answer.text);
  return answer;
}

FlagAnswer KeldaApplication::NewSubDownOnTaskNums(const std::string& param) {
  FlagAnswer answer;
  answer.ok = m_taskManager.newSubDownOnTaskNums(param, answer.text);
  return answer;
}

TextAnswer KeldaApplication::BrowseTaskPatent(const std::string& param) {
  auto answer = m_browser.BrowseTaskPatent(param);
  return {std::move(answer.json), std::move(answer.message)};
}

void KeldaApplication::CtrlDownTask(const std::string& param, int32_t controlCommand, int32_t deleteData) {
  const auto command = static_cast<TaskCommand>(controlCommand);
  // Any integer is cast to TaskCommand. Values other than the two delete commands go to the task
  // manager without the cancel and close steps.
  const bool deleting = command == TaskCommand::kDeleteUnfinished || command == TaskCommand::kDeleteCompleted;
  // Nothing keeps a deleted task's database open: neither the index upkeep nor a browse connection kept
  // from before.
  if (deleting) m_indexUpkeep.Cancel();
  m_taskManager.ctrlDownTask(param, controlCommand, deleteData);
  if (deleting) m_browser.CloseConnections();
}

TextAnswer KeldaApplication::GetDownTask(const std::string& param) {
  TextAnswer answer;
  answer.text = m_taskManager.getDownTask(param, answer.errorText);
  return answer;
}

TextAnswer KeldaApplication::GetTaskDownloaded(const std::string& param) {
  TextAnswer answer;
  answer.text = m_taskManager.getTaskDownloaded(param, answer.errorText);
  return answer;
}

TextAnswer KeldaApplication::GetTaskMissing(const std::string& param) {
  TextAnswer answer;
  answer.text = m_taskManager.getTaskMissing(param, answer.errorText);
  return answer;
}

TextAnswer KeldaApplication::RenewToken(const std::string& rejectedToken) {
  TextAnswer answer;
  Session& session = m_account.session();
  // When no one is signed in, the renewal is refused here and no grant is attempted.
  if (!session.signedIn()) {
    answer.errorText = "没有登录";
    return answer;
  }
  // The same renewal the engine's requests use: one new sign-in however many requests met the same
  // expired token.
  const std::string token = session.RenewToken(rejectedToken);
  if (token.empty()) {
    answer.errorText = "用已保存的账号重新登录失败";
    return answer;
  }
  Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
  object.set("token", token);
  // The open id comes from a fresh copy of the parameters, taken after the renewal.
  object.set("openID", session.openApiParam().strUserId);
  answer.text = JsonString(object);
  return answer;
}

TextAnswer KeldaApplication::GetTaskOverview(const std::string& param) {
  auto answer = m_browser.GetTaskOverview(param);
  return {std::move(answer.json), std::move(answer.message)};
}

TextAnswer KeldaApplication::GetDeletePlan(const std::string& param) {
  TextAnswer answer;
  answer.text = m_taskManager.getDeletePlan(param, answer.errorText);
  return answer;
}

FlagAnswer KeldaApplication::ExportTaskData(const std::string& id, const std::string& downId,
                                            int32_t contentType, int32_t columns,
                                            const std::string& destination) {
  auto answer = RunExportWorker(m_exporter, id, downId, contentType, columns, destination);
  return {answer.success, std::move(answer.text)};
}

FlagAnswer KeldaApplication::UploadFile(const std::string& url, const std::string& path) {
  FlagAnswer answer;
  const int code =
      m_transport.Pub_UploadFile(url, path, m_account.session().openApiParam().strUserId, answer.text);
  answer.ok = code == 0;
  return answer;
}

void KeldaApplication::SaveLoginUserInfo(const LoginInfo& record) {
  m_account.SaveLoginRecord(record);
}

TextAnswer KeldaApplication::GetExAppSize(const std::string& param) {
  auto answer = m_exApps.GetExAppSize(param);
  return {std::move(answer.text), std::move(answer.errorText)};
}

TextAnswer KeldaApplication::GetExAppDownloaded(const std::string& param) {
  auto answer = m_exApps.GetExAppDownloaded(param);
  return {std::move(answer.text), std::move(answer.errorText)};
}

std::optional<ExAppDownload> KeldaApplication::ResolveExAppDownload(const std::string& param) {
  // The flag is cleared before each new resolve, so a cancel requested for an earlier download
  // does not stop this one through the extension-app stop check.
  m_exAppsCancelled = false;
  auto order = m_exApps.ResolveExAppDownload(param);
  if (!order) return std::nullopt;
  return ExAppDownload{order->id, std::move(order->text)};
}

std::optional<TextAnswer> KeldaApplication::DownloadExApp(const ExAppDownload& app) {
  auto answer = m_exApps.DownloadExApp(ExAppDownloadOrder{app.id, app.text});
  if (!answer) return std::nullopt;
  return TextAnswer{std::move(answer->text), std::move(answer->errorText)};
}

void KeldaApplication::UninstallExApp(int32_t id) {
  m_exApps.UninstallExApp(id);
}

void KeldaApplication::ResetUserCfg(const std::string&) {
  // The parameter is ignored; the account re-reads the user's maxima from the service.
  m_account.RefreshUserConfig();
}

void KeldaApplication::Move() {}

}  // namespace kelda
