#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "account/session.h"
#include "extapps/ex_app_info.h"
#include "extapps/zip_unpack.h"
#include "service/http_client.h"
#include "service/retry_policy.h"
#include "storage/cpp_sqlite3.h"
#include "storage/stop_signal.h"

namespace kelda {

// The two texts a command answers with: the result (JSON) and an error text that is empty on success.
struct ExAppAnswer {
  std::string text;
  std::string errorText;
};

// A download the store accepted: the new app's id, and the page's parameter text that the worker is handed.
struct ExAppDownloadOrder {
  int32_t id = 0;
  std::string text;
};

// The extension-app store: the known apps in memory and in ExAppInfo.db, their downloads and unpacking, and
// the four script commands. The application object owns one and forwards the dispatcher's commands to it.
//
// Threads: the commands run on the command thread; LoadExApps also runs on the task manager's statistics
// thread; DownloadExApp runs on a worker thread per download, several at a time. The map of apps is guarded
// by a mutex of its own, and a worker keeps its own reference to its app, so removing or reloading an app
// while it downloads frees nothing under the worker. Every database operation opens its own connection.
class ExAppStore {
 public:
  // `dbPath` is ExAppInfo.db, opened with `databaseKey`. Downloads go through `transport` with the open id
  // and token of `session`; `stopSignal` (the task manager's) aborts them and silences their answers.
  ExAppStore(std::string dbPath, std::string databaseKey, HttpTransport& transport, const Session& session,
             StopSignal stopSignal, UnpackLimits limits = {});
  ExAppStore(const ExAppStore&) = delete;
  ExAppStore& operator=(const ExAppStore&) = delete;

  // Replaces the store with the table's rows. Only status 4 survives a reload; local_size becomes the size of
  // the package file on disk. False with the database's message when the table cannot be read.
  bool LoadExApps(std::string& errorText);
  // Writes the app as a new row, replacing a row with the same name; the new row's id, or nothing on failure.
  std::optional<int32_t> SaveExApp(const ExAppInfo& app);
  // Deletes the app's package file (its unpacked folder stays), its row and its store entry.
  bool RemoveExApp(int32_t id, std::string& errorText);
  bool UpdateExAppDownOK(int32_t id, std::string& errorText);

  // Parses the page's app description, stores it with status 1 and returns its new id.
  bool AddExApp(const std::string& json, int32_t& id, std::string& errorText);
  // {"total", "detail": [...]} in ascending id order; "status" is 2 for a complete package, else 0.
  std::string ExAppListJson() const;
  // For the parameter "id=N": {"id", "file_size", "local_size", "status"}; zeros for an unknown id.
  std::string ExAppSizeJson(const std::string& param, std::string& errorText) const;
  // The shared record of the app, or null.
  ExAppPtr GetFromID(int32_t id) const;
  // The same, marked as being downloaded before the lock is let go; the caller ends it with EndDownload.
  ExAppPtr BeginDownload(int32_t id);
  void EndDownload(ExAppInfo& app);

  // The script commands.
  ExAppAnswer GetExAppSize(const std::string& param) const;
  ExAppAnswer GetExAppDownloaded(const std::string& param) const;
  // Adds the app the parameter describes; nothing when it cannot, and then no worker is to start.
  std::optional<ExAppDownloadOrder> ResolveExAppDownload(const std::string& param);
  // The worker: downloads the package with progress, unpacks it beside itself and answers
  // {"status": result code, "id", "key"} with the error text. Nothing when the stop signal is set, so that
  // nothing answers while the program ends. A package that cannot be unpacked answers the unpack result code
  // with the reason and keeps status 3.
  std::optional<ExAppAnswer> DownloadExApp(const ExAppDownloadOrder& order);
  void UninstallExApp(int32_t id);

  // How a package download that fails for a passing reason is tried again, and the wait between tries that
  // a stop ends (the task manager's). Set by start-up before any download; without a wait the pause is
  // cut into short sleeps that look at the stop signal.
  void SetRetry(RetryPolicy policy, RetryWait wait) {
    m_retryPolicy = policy;
    m_retryWait = std::move(wait);
  }

 private:
  // Opens ExAppInfo.db with the table present and upgraded.
  void OpenTable(CppSQLite3DB& db) const;
  int DownloadPackage(ExAppInfo& app, std::string& errorText);
  bool stopRequested() const { return m_stopSignal && m_stopSignal(); }

  const std::string m_dbPath;
  const std::string m_databaseKey;
  HttpTransport& m_transport;
  const Session& m_session;
  const StopSignal m_stopSignal;
  const UnpackLimits m_limits;
  RetryPolicy m_retryPolicy;
  RetryWait m_retryWait;

  mutable std::mutex m_mutex;
  std::map<int32_t, ExAppPtr> m_apps;
};

}  // namespace kelda
