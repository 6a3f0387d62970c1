#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "account/quota_record.h"
#include "account/session.h"
#include "account/user_settings.h"
#include "engine/manager_events.h"
#include "engine/task_data_removal.h"
#include "engine/task_executor.h"
#include "engine/task_info.h"
#include "engine/task_list.h"
#include "service/download_service.h"
#include "service/service_error_reporter.h"
#include "shell/down_log.h"
#include "storage/app_databases.h"
#include "storage/data_locations.h"
#include "storage/stop_signal.h"
#include "storage/task_db_operations.h"

namespace kelda {

// What the service keeps about a subscription's search: its expression, the name of its database file and
// the legal-status option.
struct SubscriptionDefinition {
  std::string expr;
  std::string fileName;
  std::string prsValue;
};

// Removes the temporary files a killed run left in the tasks' folders: beside each task's database or
// package, and in its PDF and XML trees. Only while none of those tasks runs.
void RemoveTaskTemporaries(const std::vector<std::shared_ptr<TaskInfoNew>>& tasks);

// The owner of the signed-in user's download tasks: loads them at sign-in, starts waiting tasks in list order
// on a worker pool, as many at once as ParallelLimit allows, turns subscriptions into tasks, answers the
// page's task commands and stops its threads at program end.
//
// Threads: `Run` is called on a thread of its own per sign-in and blocks until that user's work ends; it
// runs thdMonitor, thdScanSubcribe and the statistics thread, and thdMonitor's pool runs the executors. The
// command functions (newDownTask ... getTaskDownloaded, ctrlDownTask) are called on the command thread.
// StopAll and Shutdown may be called from any thread.
class DownTaskManager {
 public:
  static constexpr int kMaxParallelTasks = 16;

  struct Timing {
    // How long thdMonitor sleeps between looks for a waiting task when nothing wakes it.
    std::chrono::milliseconds monitorWait{4000};
    // The period of the subscription scan; the first scan comes one period after sign-in.
    std::chrono::milliseconds scanPeriod{1800000};
    // How long a sign-in as another user waits for the previous user's threads to end.
    std::chrono::milliseconds switchUserDeadline{60000};
    // The period of the pass that sends the usage reports the user's tasks keep; the first pass comes at
    // sign-in, and a report reaching the service again after failures brings the next one forward.
    std::chrono::milliseconds reportDrainPeriod{300000};
    // A task that failed because the service was away is tried again after `retryFirst`, then after pauses
    // that double up to `retryCap`, each drawn between half of its length and its whole length.
    std::chrono::milliseconds retryFirst{30000};
    std::chrono::milliseconds retryCap{600000};
  };

  // The topic-status report of a task (status 0 created by the subscription scan, 2 completed, 3 failed)
  // with its document count.
  using TopicStatusReport = std::function<void(const TaskInfoNew& task, int status, int count)>;
  // Reloads the extension-app list once the statistics have been gathered.
  using ExtAppReload = std::function<void()>;
  // Sends the usage reports kept in a task's database (open on `db`) and returns how many still wait, -1
  // when the database cannot tell. Called on the report-drain thread.
  using ReportDrain = std::function<int(TaskInfoNew& task, CppSQLite3DB& db)>;
  // Told on the pool thread, with the task as its run left it, whenever a run ends (completed, failed,
  // paused or stopped); it must not block.
  using TaskEnded = std::function<void(const TaskInfoNew& task)>;

  DownTaskManager(AppDatabases& databases, const DataLocations& locations, const std::string& databaseKey,
                  DownloadService& downloadService, const Session& session, QuotaRecord& quotas,
                  const UserSettings& userSettings, DownLog& downLog, ServiceErrorReporter& reporter,
                  Timing timing);
  DownTaskManager(AppDatabases& databases, const DataLocations& locations, const std::string& databaseKey,
                  DownloadService& downloadService, const Session& session, QuotaRecord& quotas,
                  const UserSettings& userSettings, DownLog& downLog, ServiceErrorReporter& reporter)
      : DownTaskManager(databases, locations, databaseKey, downloadService, session, quotas, userSettings,
                        downLog, reporter, Timing{}) {}
  // Stops the threads and waits for them to end; a caller with a deadline calls Shutdown first.
  ~DownTaskManager();
  DownTaskManager(const DownTaskManager&) = delete;
  DownTaskManager& operator=(const DownTaskManager&) = delete;

  // The executors of package tasks (kind 2) and of all other kinds; either may be null. A task whose kind
  // has no executor is not taken from the list: it stays waiting. The executors must outlive the manager's
  // threads.
  void SetExecutors(TaskExecutor* packageExecutor, TaskExecutor* topicExecutor);
  // How many tasks may run at once (1 to kMaxParallelTasks); the account's MaxThreadPerClient, when above 0,
  // lowers it. One until set. Any thread; a higher number starts waiting tasks at once.
  void SetParallelTasks(int count);
  // The number of tasks that may run at once now.
  int ParallelLimit() const;
  void SetTopicStatusReport(TopicStatusReport report);
  void SetExtAppReload(ExtAppReload reload);
  void SetReportDrain(ReportDrain drain);
  // Brings the next pass of the report drain forward (a report reached the service again). Any thread.
  void WakeReportDrain();
  // One pass of the report drain: the queued usage reports of every task of the list that is not running
  // or about to run (a run sends its own) go to the service, and each task's count of waiting reports is
  // brought up to date. Called on the report-drain thread; tests call it directly.
  void DrainReports();
  void SetTaskEnded(TaskEnded ended);

  // Starts the work for `user` and returns when it has ended (StopAll, Shutdown, or a sign-in as another
  // user). Does nothing for the user whose work is already running. For another user it first ends the
  // previous user's threads and waits for them (up to switchUserDeadline; past it the new user's work is not
  // started and the failure is logged), then clears the exit event and starts afresh.
  // `started` is called once the user's task list is loaded and the threads run (or at once when nothing is
  // started), so that a sign-in can answer the page only when the page's task commands will find the list.
  void Run(const std::string& user, const std::function<void()>& started = {});
  // Opens the user's task databases and loads the task list, unfinished tasks paused.
  bool LoadUserTasks(const std::string& user);
  // Asks every thread of the manager to end; does not wait.
  void StopAll();
  // The service answers again: the tasks waiting to be tried again after an outage are tried at once. Quick
  // and safe from any thread, a request's included.
  void ServiceAnswered();
  // StopAll, refuses later Runs, and waits up to `deadline` for the running work to end. True when it ended.
  bool Shutdown(std::chrono::milliseconds deadline);

  // The page's task functions. Replies as the page expects them; they never throw.
  bool newDownTask(const std::string& strParam, std::string& errorText);
  bool newSubDownOnTaskNums(const std::string& strParam, std::string& errorText);
  void ctrlDownTask(const std::string& strParam, int nControlCmd, int delData);

  // How many documents of the task the service had no content of (state 3), for each content type bit of
  // `content`. The task's done counts take them as looked at, so they do not show them. Nothing when the task
  // is unknown or its database cannot be read.
  std::optional<std::map<int, int>> NotAvailableCounts(const std::string& id, const std::string& downid,
                                                       int content);
  // Looks at a stopped task's database, once until a run or a re-download changes it, and marks the record
  // damaged, with the message the page shows, when the database is missing or cannot be read although the
  // task needs it: a finished task's documents and a number list's numbers exist nowhere else. An unfinished
  // task that never ran has no database yet; its run makes one. True when the task is damaged.
  bool CheckTaskDatabase(TaskInfoNew& task) const;
  std::string getDownTask(const std::string& strParam, std::string& errorText) const;
  std::string getTaskDownloaded(const std::string& strParam, std::string& message) const;
  // The documents of a task without data, per selected content type: strParam is a JSON object {"id",
  // "downid", "limit"} (limit: documents listed per type, 1 to 100000, default 1000). The answer is
  // {"id","downid","types":[{"typeName","notAvailable","failed","documents":[{"pubNumber","appNumber",
  // "reason"}]}]} with reason "notAvailable" or "failed"; empty with the reason in errorText when the
  // parameter, the task or its database is wrong.
  std::string getTaskMissing(const std::string& strParam, std::string& errorText);
  // What deleting the task (or "all" of them) with its data would remove and keep, as DataRemovalPlanJson
  // gives it; the empty text, with the reason, for an unknown task or a malformed parameter.
  std::string getDeletePlan(const std::string& strParam, std::string& errorText) const;

  // True while a run of a task whose database is `path` has not ended (also while a paused run winds
  // down). Any thread.
  bool WritesDatabase(const std::string& path) const;

  TaskList& taskList() { return m_taskList; }
  const TaskList& taskList() const { return m_taskList; }
  // Task-database operations whose row loops end when the manager stops.
  TaskDbOperations& taskDbOperations() { return m_taskDb; }
  // True once StopAll was called for the current work: the exit event or the exit flag.
  bool exitRequested() const { return m_bExit || m_events.exitSet(); }
  StopSignal stopSignal() const {
    return [this] { return exitRequested(); };
  }
  // A wait that ends at its deadline or as soon as the manager stops; true when it stopped.
  std::function<bool(std::chrono::milliseconds)> stopWait() {
    return [this](std::chrono::milliseconds duration) { return m_events.waitExit(duration) || m_bExit; };
  }
  std::string currentUser() const;

  // One pass of the subscription scan for `user`: turns the unread messages of the user's subscriptions into
  // waiting tasks. Nothing is asked of the service while the user's automatic subscription download is off.
  void ScanSubscriptions(const std::string& user);

 private:
  // The steps of a subscription scan.
  std::vector<_pubinfo_tag> FetchSubscriptions(const _baseparam_tag& base);
  // The subscription's unread messages; none when the request failed.
  std::vector<_public_msg_tag> FetchNewMessages(const _baseparam_tag& base, const _pubinfo_tag& subscription);
  // The search behind the subscription; nothing (after logging) when the service could not give it.
  std::optional<SubscriptionDefinition> FetchDefinition(const _baseparam_tag& base,
                                                        const _pubinfo_tag& subscription);
  // Where a new task of the subscription keeps its data; empty when there is nowhere to save it.
  std::string SubscriptionDatabasePath(const std::string& user, const LoginInfo& settings,
                                       const _pubinfo_tag& subscription,
                                       const SubscriptionDefinition& definition);

  // Stores a number-list task's numbers in its database; how many, or -1 with the reason.
  int StoreNumberList(const TaskInfoNew& task, const std::string& numberList, std::string& errorText);

  void thdMonitor();
  // After a run: a task that failed for an outage waits to be tried again; one that ran to its end starts
  // its next outage with the first pause.
  void ScheduleRetry(TaskInfoNew& task);
  // Makes the tasks whose retry is due waiting; returns how long until the next one is due, at most
  // `longest`.
  std::chrono::milliseconds PromoteDueRetries(std::chrono::milliseconds longest);
  void thdScanSubcribe();
  void thdDrainReports();
  void TaskStatsThread();
  void DeleteTask(TaskInfoNew& task, int delData);
  void DeleteUnfinishedTask(TaskInfoNew& task, int delData);
  // Which files, folders and databases deleting the `leaving` tasks with their data removes; the tasks'
  // own records may still be in the list.
  DataRemovalPlan PlanDataRemoval(const std::vector<const TaskInfoNew*>& leaving) const;
  // Removes what PlanDataRemoval gives for the task, and its rows where its database stays; the outcome
  // becomes the task's message and a log line.
  void RemoveTaskData(TaskInfoNew& task);
  // Starts a damaged task from nothing: the unreadable file is kept aside under "<path>.damaged", the done
  // bits are cleared and the task waits. A number list cannot be fetched again, its numbers being lost with
  // the file; it stays damaged, to be deleted.
  void RedownloadDamaged(TaskInfoNew& task);
  // The done bits of the task's selected content as its task database shows them; 0 when it cannot tell.
  int FinishedContentOnDisk(const TaskInfoNew& task);
  // Opens the task's database when there is one; never makes an empty one where none is.
  bool OpenTaskDatabase(const TaskInfoNew& task, CppSQLite3DB& db);
  void ReportTopicStatus(const TaskInfoNew& task, int status, int count);

  AppDatabases& m_databases;
  const DataLocations& m_locations;
  std::string m_databaseKey;
  DownloadService& m_downloadService;
  const Session& m_session;
  QuotaRecord& m_quotas;
  const UserSettings& m_userSettings;
  DownLog& m_downLog;
  ServiceErrorReporter& m_reporter;
  const Timing m_timing;

  ManagerEvents m_events;
  std::atomic<bool> m_bExit{false};
  TaskList m_taskList;
  // Mutable: the queries that count a task's rows on demand are const to their callers.
  mutable TaskDbOperations m_taskDb;

  // Draws the jitter of the pauses before automatic retries.
  std::mutex m_retryMutex;
  std::minstd_rand m_retryRandom{std::random_device{}()};

  std::atomic<int> m_parallelTasks{1};
  std::atomic<TaskExecutor*> m_packageExecutor{nullptr};
  std::atomic<TaskExecutor*> m_topicExecutor{nullptr};
  // The records being run and the databases they write (thdMonitor keeps them).
  mutable std::mutex m_activeMutex;
  std::map<const TaskInfoNew*, std::string> m_active;
  mutable std::mutex m_hookMutex;
  TopicStatusReport m_topicStatusReport;
  ExtAppReload m_extAppReload;
  ReportDrain m_reportDrain;
  TaskEnded m_taskEnded;

  // Held by a Run from its start until its threads are started, so sign-ins take turns.
  std::mutex m_switchMutex;
  // Guards the fields below; m_runEnded tells waiters that a Run has ended.
  mutable std::mutex m_stateMutex;
  std::condition_variable m_runEnded;
  std::string m_strCurUser;
  int m_activeRuns = 0;
  bool m_shuttingDown = false;
};

}  // namespace kelda
