#include "engine/execute_down_topic.h"

#include <filesystem>

#include "engine/report_queue.h"
#include "engine/status_report.h"
#include "engine/topic_run.h"
#include "platform/time_text.h"
#include "storage/task_database.h"

namespace kelda {

ExecuteDownTopic::ExecuteDownTopic(EngineContext& context) : m_ctx(context) {}
ExecuteDownTopic::~ExecuteDownTopic() = default;

void ExecuteDownTopic::Execute(std::shared_ptr<TaskInfoNew> task) {
  if (task) run(*task);
}

namespace {

// The step results a request or transfer that could not reach the service ends with. Quota, the task's own
// database and a run without work are not among them: waiting for the service changes nothing there.
bool MayBeOutage(int result) {
  switch (result) {
    case kStepSearchFailed:
    case kStepAbsFailed:
    case kStepXmlFailed:
    case kStepPrsFailed:
    case kStepPdfFailed:
    case kStepPdfTimeout:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ExecuteDownTopic::BrowseIndexes(const TaskInfoNew& task, CppSQLite3DB& db) {
  if (m_ctx.browseIndexes)
    m_ctx.browseIndexes(task.strDesFullPath);
  else
    CreateBrowseIndexes(db);
}

void ExecuteDownTopic::run(TaskInfoNew& task) {
  const std::string folder = std::filesystem::path(task.strDesFullPath).parent_path().string();
  task.bOutageFailure = false;
  // Outages seen by any request from here on; a failure with none among them was the service's answer.
  const uint64_t outagesBefore = m_ctx.transport.outages();
  int lastResult = kStepOk;
  CppSQLite3DB db(m_ctx.databaseKey);
  if (!OpenTopicDB(task.strDesFullPath, db, m_ctx.reporter)) {
    task.iDownStatus = kTaskFailed;
    task.strMsg.set(m_ctx.lowOnSpace(folder) ? DiskFullText(folder)
                                             : "创建或打开数据库失败:" + task.strDesFullPath);
    return;
  }
  // The run's writes come after the number was raised at the open; raised again once they are done, what was
  // summed up meanwhile is not taken for this state.
  struct StampAtEnd {
    CppSQLite3DB& db;
    ~StampAtEnd() { BumpChangeStamp(db); }
  } stampAtEnd{db};
  // Once the run has ended, what it held of the allowances is free for other runs, but for the documents of
  // reports it could not deliver: they wait in its database, and the service has not counted them yet.
  struct QuotaRelease {
    EngineContext& context;
    const TaskInfoNew& task;
    CppSQLite3DB& db;
    ~QuotaRelease() { HoldUncountedReports(context.quotas, context.taskDb, task, db, true); }
  } release{m_ctx, task, db};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    TopicRun steps(m_ctx, task, db);
    int result = steps.RunSteps();
    std::string message = steps.message();
    // Whatever write failed, on a full disk that is the reason to give, and trying again cannot help.
    if (result != kStepOk && result != kStepPaused && result != kStepQuotaUsedUp && result != kStepDiskFull &&
        m_ctx.lowOnSpace(folder)) {
      result = kStepDiskFull;
      message = DiskFullText(folder);
    }
    lastResult = result;
    switch (result) {
      case kStepOk: {
        // Completed first: what is summed up in the background must see the task as it ends.
        task.iDownStatus = kTaskCompleted;
        BrowseIndexes(task, db);
        task.strDownOKTime.set(NowText());
        m_ctx.statusReporter.SendTopicStatus(task, 2, 0);
        std::string err;
        m_ctx.databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskCompleted, task.strId, task.strDownID,
                                               err);
        m_ctx.databases.UpdateDBTaskInfoOneCol("strDownOKTime", task.strDownOKTime.get(), task.strId,
                                               task.strDownID, err);
        m_ctx.databases.UpdateDBTaskInfoOneCol("iByteCheck", task.iByteCheck, task.strId, task.strDownID,
                                               err);
        return;
      }
      case 1:
        return;
      case kStepPaused: {
        // Only a run that is still marked running becomes paused: a page that started the task again while
        // this run was winding down has set it waiting, and the monitor must pick it up again.
        int running = kTaskRunning;
        task.iDownStatus.compare_exchange_strong(running, kTaskPaused);
        return;
      }
      case 3:
        task.iDownStatus = kTaskCompleted;
        BrowseIndexes(task, db);
        return;
      case kStepQuotaUsedUp:
      case kStepNothingRan:
        // Neither a second attempt nor a later run can change these.
        task.iDownStatus = kTaskFailed;
        task.strMsg.set(message);
        return;
      case kStepDiskFull:
        // Only the user can free space; the task resumes from its rows once there is some.
        task.iDownStatus = kTaskFailed;
        task.strMsg.set(message);
        m_ctx.statusReporter.SendTopicStatus(task, 3, 0);
        return;
      default:
        // A run that failed because it was paused, or because the program is stopping and cut its
        // transfers, ends paused: the failure is not the task's.
        if (task.iDownStatus != kTaskRunning || m_ctx.stopRequested() || m_ctx.transport.interrupted()) {
          int running = kTaskRunning;
          task.iDownStatus.compare_exchange_strong(running, kTaskPaused);
          return;
        }
        // A failed task always says why.
        task.strMsg.set(message.empty() ? "下载失败,错误码:" + std::to_string(result) : message);
        break;
    }
    m_ctx.pause(attempt == 1 ? m_ctx.pauses.first : m_ctx.pauses.second);
  }
  task.bOutageFailure = MayBeOutage(lastResult) && m_ctx.transport.outages() > outagesBefore;
  task.iDownStatus = kTaskFailed;
  m_ctx.statusReporter.SendTopicStatus(task, 3, 0);
}

}  // namespace kelda
