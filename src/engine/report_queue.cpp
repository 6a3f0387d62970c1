#include "engine/report_queue.h"

#include <atomic>
#include <map>
#include <vector>

#include "engine/status_report.h"
#include "service/result_codes.h"

namespace kelda {

int FlushQueuedReports(EngineContext& context, TaskInfoNew& task, CppSQLite3DB& db, WorkPool& pool,
                       bool retry) {
  const auto reports = context.taskDb.QueuedReports(db, task.strDownID);
  // Said before any is taken: while they are out for sending the queue alone would count too few.
  task.iReportsWaiting = static_cast<int>(reports.size());
  // Per report: answered (accepted, or refused for good: either way sending it again would change nothing for
  // the better). `taken` marks the reports this flush took from the queue.
  std::vector<char> answered(reports.size(), 0);
  std::vector<char> taken(reports.size(), 0);
  std::atomic<bool> halt{false};
  for (size_t i = 0; i < reports.size() && !halt; ++i) {
    // Taken out before it is sent: a kill while the service counts it then loses at most the reports in
    // flight, where the other order would have them counted a second time by the next flush.
    const int took = context.taskDb.TakeQueuedReport(db, reports[i].id);
    if (took < 0) break;
    if (took == 0) continue;  // another sender has it
    taken[i] = 1;
    pool.submit([&, i] {
      const QueuedReport& report = reports[i];
      TransferOutcome outcome;
      // Without a session a report would go as from nobody and be refused for good: it waits in the queue
      // for the next sign-in (the session can end while a flush is under way).
      bool noSession = false;
      // A report that got an HTTP 200 was counted there, even when its answer was cut or could not be read,
      // and is never sent again; nor is one the service answered with its own refusal. A report that failed
      // for a passing reason may be accepted later, and a refused sign-in may pass with the next one.
      const auto passing = [&](int result) {
        if (noSession) return true;
        if (result == 0 || outcome.code == 0 || outcome.httpStatus == 200) return false;
        const RetryAction action = ClassifyTransfer(outcome).action;
        return action == RetryAction::kRetry || action == RetryAction::kRenew;
      };
      RetryPolicy policy = context.requestPolicy();
      if (!retry) policy.attempts = 1;
      const int result = RunWithRetry(
          policy, context.retryWait(),
          [&] {
            const int sent = context.statusReporter.SendPubNoList(task, report.content, report.requested,
                                                                  report.delivered, report.result, &outcome);
            noSession = sent == kErrNotSignedIn;
            return sent;
          },
          [&](int result) {
            if (noSession) return RetryDecision{RetryAction::kGiveUp};
            // Another report that stayed unanswered stops this one's retries too.
            if (!passing(result)) return RetryDecision{RetryAction::kDone};
            if (halt) return RetryDecision{RetryAction::kGiveUp};
            return RetryDecision{RetryAction::kRetry, outcome.retryAfter};
          });
      // One that may be accepted later stops the flush; it and the rest wait for the next one.
      if (passing(result)) {
        halt = true;
      } else {
        answered[i] = 1;
      }
    });
  }
  pool.wait();
  for (size_t i = 0; i < reports.size(); ++i)
    if (taken[i] && !answered[i]) context.taskDb.QueueReport(db, reports[i]);
  const int waiting = context.taskDb.CountQueuedReports(db, task.strDownID);
  if (waiting >= 0) task.iReportsWaiting = waiting;
  return waiting;
}

void HoldUncountedReports(QuotaRecord& quotas, TaskDbOperations& taskDb, const TaskInfoNew& task,
                          CppSQLite3DB& db, bool exact) {
  std::map<int, int> uncounted;
  for (const auto& report : taskDb.QueuedReports(db, task.strDownID))
    uncounted[report.content] += static_cast<int>(report.delivered.size());
  for (const auto& type : kContentTypes) {
    if (exact)
      quotas.Settle(&task, type.bit, uncounted[type.bit]);
    else
      quotas.HoldAtLeast(&task, type.bit, uncounted[type.bit]);
  }
}

}  // namespace kelda
