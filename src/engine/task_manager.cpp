#include "engine/task_manager.h"

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "engine/report_queue.h"
#include "platform/debug_output.h"
#include "platform/file_write.h"

namespace kelda {

namespace {

// Hands one record to an executor on a pool thread. The monitor keeps one per task it may run at once and
// reuses a runnable once its run has finished; the record is moved out at the start of each run, so the
// runnable never keeps a finished task alive.
class ExecutorRunnable final : public Poco::Runnable {
 public:
  // `ended` runs on the pool thread with the task as the executor left it; `finished` once the task is let
  // go, as the runnable's last action.
  ExecutorRunnable(DownLog& downLog, std::function<void(TaskInfoNew&)> ended,
                   std::function<void(const TaskInfoNew*)> finished)
      : m_downLog(downLog), m_ended(std::move(ended)), m_finished(std::move(finished)) {}

  // Free for another task: its last run has let its task go.
  bool idle() const { return !m_busy.load(std::memory_order_acquire); }

  void prepare(TaskExecutor* executor, std::shared_ptr<TaskInfoNew> task) {
    m_executor = executor;
    m_task = std::move(task);
    m_busy.store(m_task != nullptr, std::memory_order_release);
  }

  void run() override {
    auto task = std::move(m_task);
    task->meter.runStarted(ProgressMeter::Clock::now());
    try {
      m_executor->Execute(task);
    } catch (const std::exception& e) {
      // Nothing may leave a pool thread; the task is recorded as failed so it does not stay "running".
      task->iDownStatus = kTaskFailed;
      task->strMsg.set(e.what());
      m_downLog.Write(4, "Execute task %s failed: %s", task->strId.c_str(), e.what());
    } catch (...) {
      task->iDownStatus = kTaskFailed;
      task->strMsg.set("Execute task failed");
      m_downLog.Write(4, "Execute task %s failed", task->strId.c_str());
    }
    task->meter.runEnded(ProgressMeter::Clock::now());
    m_ended(*task);
    const TaskInfoNew* const record = task.get();
    task.reset();
    // Copied first: once the runnable is marked idle the monitor may hand it the next task.
    const auto finished = m_finished;
    m_busy.store(false, std::memory_order_release);
    finished(record);
  }

 private:
  DownLog& m_downLog;
  std::function<void(TaskInfoNew&)> m_ended;
  std::function<void(const TaskInfoNew*)> m_finished;
  TaskExecutor* m_executor = nullptr;
  std::shared_ptr<TaskInfoNew> m_task;
  std::atomic<bool> m_busy{false};
};

// Stored statuses as the list shows them after a load: nothing starts by itself after a restart.
int LoadedStatus(int stored) {
  switch (stored) {
    case kTaskCompleted:
    case kTaskStoredDone7:
    case kTaskStoredDone10:
      return kTaskCompleted;
    case kTaskStoredRetired8:
    case kTaskDeleted:
      return stored;
    default:
      return kTaskPaused;
  }
}

}  // namespace

DownTaskManager::DownTaskManager(AppDatabases& databases, const DataLocations& locations,
                                 const std::string& databaseKey, DownloadService& downloadService,
                                 const Session& session, QuotaRecord& quotas,
                                 const UserSettings& userSettings, DownLog& downLog,
                                 ServiceErrorReporter& reporter, Timing timing)
    : m_databases(databases),
      m_locations(locations),
      m_databaseKey(databaseKey),
      m_downloadService(downloadService),
      m_session(session),
      m_quotas(quotas),
      m_userSettings(userSettings),
      m_downLog(downLog),
      m_reporter(reporter),
      m_timing(timing),
      m_taskDb(
          reporter, [this] { return exitRequested(); }, databaseKey) {}

DownTaskManager::~DownTaskManager() {
  // The threads refer to this object, so it cannot go before they have ended. They have been told to end;
  // a caller that cannot wait that long calls Shutdown with its deadline first and leaves the process.
  Shutdown(m_timing.switchUserDeadline);
  std::unique_lock lock(m_stateMutex);
  m_runEnded.wait(lock, [this] { return m_activeRuns == 0; });
}

void DownTaskManager::SetExecutors(TaskExecutor* packageExecutor, TaskExecutor* topicExecutor) {
  m_packageExecutor = packageExecutor;
  m_topicExecutor = topicExecutor;
}

void DownTaskManager::SetTopicStatusReport(TopicStatusReport report) {
  std::lock_guard lock(m_hookMutex);
  m_topicStatusReport = std::move(report);
}

void DownTaskManager::SetExtAppReload(ExtAppReload reload) {
  std::lock_guard lock(m_hookMutex);
  m_extAppReload = std::move(reload);
}

void DownTaskManager::SetReportDrain(ReportDrain drain) {
  std::lock_guard lock(m_hookMutex);
  m_reportDrain = std::move(drain);
}

void DownTaskManager::WakeReportDrain() {
  m_events.setDrainWake();
}

void DownTaskManager::SetTaskEnded(TaskEnded ended) {
  std::lock_guard lock(m_hookMutex);
  m_taskEnded = std::move(ended);
}

void DownTaskManager::ReportTopicStatus(const TaskInfoNew& task, int status, int count) {
  TopicStatusReport report;
  {
    std::lock_guard lock(m_hookMutex);
    report = m_topicStatusReport;
  }
  if (report) report(task, status, count);
}

std::string DownTaskManager::currentUser() const {
  std::lock_guard lock(m_stateMutex);
  return m_strCurUser;
}

void DownTaskManager::ServiceAnswered() {
  bool any = false;
  for (const auto& task : m_taskList.all()) {
    if (task->iDownStatus != kTaskRetryWaiting) continue;
    task->iRetryAtMs = 0;
    any = true;
  }
  if (any) m_events.setWake();
}

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void DownTaskManager::ScheduleRetry(TaskInfoNew& task) {
  const bool outage = task.bOutageFailure.exchange(false);
  if (task.iDownStatus != kTaskFailed || !outage) {
    if (task.iDownStatus == kTaskCompleted) task.iRetryRound = 0;
    return;
  }
  const int round = ++task.iRetryRound;
  std::chrono::milliseconds ceiling = std::max(m_timing.retryFirst, std::chrono::milliseconds(0));
  for (int i = 1; i < round && ceiling < m_timing.retryCap; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, m_timing.retryCap);
  std::chrono::milliseconds pause = ceiling;
  // The first pause is the whole one, so that a short interruption is over by then; later ones spread out,
  // so that the clients of a service that was down do not all come back at the same moment.
  if (round > 1 && ceiling.count() > 1) {
    std::lock_guard lock(m_retryMutex);
    std::uniform_int_distribution<int64_t> draw(ceiling.count() / 2, ceiling.count());
    pause = std::chrono::milliseconds(draw(m_retryRandom));
  }
  task.iRetryAtMs = NowMs() + pause.count();
  int failed = kTaskFailed;
  // A pause or delete that came meanwhile wins.
  if (task.iDownStatus.compare_exchange_strong(failed, kTaskRetryWaiting)) {
    m_downLog.Write(4, "task %s failed while the service was away; try %d again in %lld ms",
                    task.strId.c_str(), round + 1, static_cast<long long>(pause.count()));
    m_events.setWake();
  }
}

std::chrono::milliseconds DownTaskManager::PromoteDueRetries(std::chrono::milliseconds longest) {
  const int64_t now = NowMs();
  int64_t next = longest.count();
  for (const auto& task : m_taskList.all()) {
    if (task->iDownStatus != kTaskRetryWaiting) continue;
    const int64_t due = task->iRetryAtMs;
    if (due <= now) {
      int waiting = kTaskRetryWaiting;
      task->iDownStatus.compare_exchange_strong(waiting, kTaskWaiting);
    } else {
      next = std::min(next, due - now);
    }
  }
  return std::chrono::milliseconds(std::max<int64_t>(next, 1));
}

void DownTaskManager::StopAll() {
  m_bExit = true;
  m_events.setExit();
}

bool DownTaskManager::Shutdown(std::chrono::milliseconds deadline) {
  std::unique_lock lock(m_stateMutex);
  // Under the state lock, so that a Run starting now either sees the flag or has already cleared the exit
  // event this sets.
  m_shuttingDown = true;
  StopAll();
  return m_runEnded.wait_for(lock, deadline, [this] { return m_activeRuns == 0; });
}

void DownTaskManager::Run(const std::string& user, const std::function<void()>& started) {
  // Whatever path this takes, the caller waiting for the start hears of it exactly once.
  struct StartNotice {
    const std::function<void()>& notify;
    bool sent = false;
    void send() {
      if (!sent && notify) notify();
      sent = true;
    }
    ~StartNotice() { send(); }
  } startNotice{started};
  std::unique_lock switchLock(m_switchMutex);
  {
    std::unique_lock lock(m_stateMutex);
    if (m_shuttingDown) return;
    if (!m_strCurUser.empty()) {
      if (m_strCurUser == user) return;
      StopAll();
      // The previous user's threads share the exit event with the new ones; it can be cleared only once
      // they have all seen it.
      if (!m_runEnded.wait_for(lock, m_timing.switchUserDeadline, [this] { return m_activeRuns == 0; })) {
        m_downLog.Write(4, "Run %s: the tasks of %s did not stop in time", user.c_str(),
                        m_strCurUser.c_str());
        return;
      }
      if (m_shuttingDown) return;
    }
    m_strCurUser = user;
    ++m_activeRuns;
    m_events.clearExit();
    m_bExit = false;
  }

  LoadUserTasks(user);
  std::thread stats([this] { TaskStatsThread(); });
  std::thread monitor([this] { thdMonitor(); });
  std::thread scan([this] { thdScanSubcribe(); });
  std::thread drain([this] { thdDrainReports(); });
  switchLock.unlock();
  startNotice.send();

  monitor.join();
  DebugOutput("After thdMonitor.join()");
  scan.join();
  DebugOutput("After thdScanSubcribe.join()");
  drain.join();
  // The statistics pass ends by itself and stops early on exit; joining it keeps every thread of this
  // user's work accounted for before the next user's work may start.
  stats.join();

  // Notified under the lock: a Shutdown that sees the count reach zero may destroy the manager at once, and
  // the condition variable must not be in use by then.
  std::lock_guard lock(m_stateMutex);
  --m_activeRuns;
  m_runEnded.notify_all();
}

bool DownTaskManager::LoadUserTasks(const std::string& user) {
  try {
    m_databases.OpenUserDatabases(user);
  } catch (const CppSQLite3Exception& e) {
    // Whatever list is held belongs to someone else; it must not be shown or run for this user.
    m_taskList.clear();
    m_downLog.Write(4, "OpenUserDatabases failed,ERR:%s", e.message().c_str());
    return false;
  }
  m_taskList.clear();
  // The records that held shares of the allowances are gone with the list.
  m_quotas.ReleaseAll();
  // Each row is made safe to show as it arrives, so a load that fails part-way leaves no task that would
  // start by itself.
  const bool loaded = m_databases.GetDownTaskInfo([this](DownTaskRecord&& row) {
    auto task = std::make_shared<TaskInfoNew>(row);
    task->iDownStatus = LoadedStatus(row.iDownStatus);
    if (!row.strFailMsg.empty()) task->strMsg.set(kLastFailurePrefix + row.strFailMsg);
    m_taskList.add(std::move(task));
  });
  // Before the monitor starts, no run of this user's writes in those folders.
  RemoveTaskTemporaries(m_taskList.all());
  return loaded;
}

void DownTaskManager::SetParallelTasks(int count) {
  m_parallelTasks = std::clamp(count, 1, kMaxParallelTasks);
  m_events.setWake();
}

int DownTaskManager::ParallelLimit() const {
  int limit = m_parallelTasks;
  // The account's own limit, when the service sets one, is the tighter one.
  const int account = m_quotas.value(kMaxThreadPerClient);
  if (account > 0) limit = std::min(limit, account);
  return std::clamp(limit, 1, kMaxParallelTasks);
}

bool DownTaskManager::WritesDatabase(const std::string& path) const {
  std::lock_guard lock(m_activeMutex);
  for (const auto& [record, written] : m_active)
    if (written == path) return true;
  return false;
}

void DownTaskManager::thdMonitor() {
  Poco::ThreadPool pool(2, kMaxParallelTasks + 1, 60, 0);
  // A task paused and started again while its last run is still winding down waits for that run to end, and
  // so does a task whose database another running task shares (the messages of one subscription): a
  // database is never written by two runs.
  const auto busy = [this](const TaskInfoNew& task) {
    std::lock_guard lock(m_activeMutex);
    for (const auto& [record, path] : m_active)
      if (record == &task || (!path.empty() && path == task.strDesFullPath)) return true;
    return false;
  };
  const auto sharesFolder = [this](const TaskInfoNew& task) {
    const std::filesystem::path folder =
        std::filesystem::path(task.strDesFullPath).lexically_normal().parent_path();
    std::lock_guard lock(m_activeMutex);
    for (const auto& [record, path] : m_active)
      if (record != &task && std::filesystem::path(path).lexically_normal().parent_path() == folder)
        return true;
    return false;
  };
  // Called by a runnable as its last action, which then wakes this loop: the next waiting task starts as soon
  // as a run has ended rather than at the next look.
  const auto finished = [this](const TaskInfoNew* record) {
    {
      std::lock_guard lock(m_activeMutex);
      m_active.erase(record);
    }
    m_events.setWake();
  };
  // The reason a task failed outlives the program: every unfinished task loads as paused, and without it
  // the list would not say that this one needs attention, nor why.
  const auto ended = [this](TaskInfoNew& task) {
    if (task.iDownStatus == kTaskFailed) {
      std::string err;
      m_databases.UpdateDBTaskInfoOneCol(kFailureMessageColumn, task.strMsg.get(), task.strId, task.strDownID,
                                         err);
    }
    ScheduleRetry(task);
    TaskEnded tell;
    {
      std::lock_guard lock(m_hookMutex);
      tell = m_taskEnded;
    }
    if (tell) tell(task);
  };
  std::vector<std::unique_ptr<ExecutorRunnable>> runnables;
  const auto idleRunnable = [&]() -> ExecutorRunnable& {
    for (auto& runnable : runnables)
      if (runnable->idle()) return *runnable;
    runnables.push_back(std::make_unique<ExecutorRunnable>(m_downLog, ended, finished));
    return *runnables.back();
  };
  const auto runningCount = [this] {
    std::lock_guard lock(m_activeMutex);
    return static_cast<int>(m_active.size());
  };

  std::chrono::milliseconds nextLook = m_timing.monitorWait;
  while (m_events.waitExitOrWake(nextLook) != ManagerEvents::Signal::kExit) {
    nextLook = PromoteDueRetries(m_timing.monitorWait);
    while (runningCount() < ParallelLimit() && !exitRequested()) {
      TaskExecutor* packageExecutor = m_packageExecutor;
      TaskExecutor* topicExecutor = m_topicExecutor;
      using Kinds = TaskList::RunnableKinds;
      const Kinds kinds = packageExecutor ? (topicExecutor ? Kinds::kAll : Kinds::kPackages)
                                          : (topicExecutor ? Kinds::kOthers : Kinds::kNone);
      if (kinds == Kinds::kNone) break;
      auto task = m_taskList.takeNextWaiting(kinds, busy);
      if (!task) break;
      // Running again, the task no longer has a failure to tell of. Its database is the run's from now on: a
      // look from outside while the run may still be winding down could take a busy file for a damaged one.
      if (!task->strMsg.get().empty()) {
        task->strMsg.set("");
        std::string err;
        m_databases.UpdateDBTaskInfoOneCol(kFailureMessageColumn, std::string(), task->strId, task->strDownID,
                                           err);
      }
      task->iDbState = TaskDbState::kReadable;
      // What a killed run of this task left half-written can go, unless a running task writes in the same
      // folders: its own temporaries look just the same.
      if (!sharesFolder(*task)) RemoveTaskTemporaries({task});
      const bool package = task->iDownType == kKindPackage;
      {
        std::lock_guard lock(m_activeMutex);
        m_active[task.get()] = task->strDesFullPath;
      }
      ExecutorRunnable& runnable = idleRunnable();
      runnable.prepare(package ? packageExecutor : topicExecutor, task);
      try {
        pool.start(runnable);
      } catch (const Poco::Exception& e) {
        runnable.prepare(nullptr, nullptr);
        {
          std::lock_guard lock(m_activeMutex);
          m_active.erase(task.get());
        }
        int running = kTaskRunning;
        task->iDownStatus.compare_exchange_strong(running, kTaskWaiting);  // offered again next time
        m_downLog.Write(4, "start task %s failed: %s", task->strId.c_str(), e.displayText().c_str());
        break;
      }
    }
  }
  DebugOutput("收到软件关闭信号,退出..");
  // Every run has been told to stop; the runnables and the records of what runs live on this thread's
  // stack, so all runs must have ended before it unwinds.
  pool.joinAll();
  pool.stopAll();
}

void DownTaskManager::thdScanSubcribe() {
  const std::string user = currentUser();
  while (!m_events.waitExit(m_timing.scanPeriod)) ScanSubscriptions(user);
  DebugOutput("Leave ThreadScanMySubscribed");
}

void DownTaskManager::thdDrainReports() {
  do {
    DrainReports();
  } while (m_events.waitExitOrDrainWake(m_timing.reportDrainPeriod) != ManagerEvents::Signal::kExit);
}

void DownTaskManager::DrainReports() {
  ReportDrain drain;
  {
    std::lock_guard lock(m_hookMutex);
    drain = m_reportDrain;
  }
  for (const auto& task : m_taskList.all()) {
    if (exitRequested()) return;
    // A running task sends its own queue, and one about to run starts by sending it; a damaged database is
    // left for the user's choice.
    if (task->iDownType == kKindPackage || task->iDbState == TaskDbState::kDamaged) continue;
    // Taken before the status is read: a run that starts now waits until the drain lets go of the database.
    task->bReportsDraining = true;
    const int status = task->iDownStatus;
    if (status != kTaskRunning && status != kTaskWaiting) {
      CppSQLite3DB db(m_databaseKey);
      if (OpenTaskDatabase(*task, db)) {
        const int waiting = m_taskDb.CountQueuedReports(db, task->strDownID);
        if (waiting >= 0) task->iReportsWaiting = waiting;
        if (waiting > 0 && drain) drain(*task, db);
        // What is still not counted is held against the allowances, so that running tasks do not fetch it
        // again.
        if (waiting >= 0) HoldUncountedReports(m_quotas, m_taskDb, *task, db, false);
      }
    }
    task->bReportsDraining = false;
    if (task->iDownStatus == kTaskWaiting) m_events.setWake();
  }
}

void DownTaskManager::TaskStatsThread() {
  for (const auto& task : m_taskList.all()) {
    if (exitRequested()) return;
    std::error_code ec;
    if (task->strDesFullPath.empty()) continue;
    if (task->iDownType == kKindPackage) {
      // An unfinished package is still under its partial name.
      auto bytes = std::filesystem::file_size(task->strDesFullPath, ec);
      if (ec) bytes = std::filesystem::file_size(task->strDesFullPath + kPartFileSuffix, ec);
      if (!ec) task->rDlHave = std::ceil(static_cast<double>(bytes) * 0.0009765625);
      continue;
    }
    if (CheckTaskDatabase(*task) || !std::filesystem::is_regular_file(task->strDesFullPath, ec)) continue;
    // A run keeps the counts of its task itself, from the rows it finishes; counts worked out here while a
    // run changed them would be stale when stored.
    const uint64_t seen = task->mapContentCount.version();
    CppSQLite3DB db(m_databaseKey);
    try {
      db.open(task->strDesFullPath);
    } catch (const CppSQLite3Exception&) {
      continue;  // counts need the database; the record keeps what it has
    }
    const int content = task->iByteCheck | task->iSubByteCheck;
    ContentCountMap counts;
    for (const auto& type : kContentTypes) {
      if ((content & type.bit) == 0) continue;
      const auto tally = m_taskDb.TallyContent(db, task->strDownID, type.bit);
      if (!tally) continue;
      counts[type.key] = ContentCount{tally->finished, tally->listed, tally->notAvailable, tally->failed};
    }
    if (task->iDownStatus == kTaskRunning) continue;
    task->mapContentCount.updateIf(seen, [&counts](ContentCountMap& map) {
      for (const auto& [key, count] : counts) map[key] = count;
    });
  }
  ExtAppReload reload;
  {
    std::lock_guard lock(m_hookMutex);
    reload = m_extAppReload;
  }
  if (reload) reload();
}

}  // namespace kelda
