#pragma once

#include "engine/engine_context.h"
#include "engine/task_info.h"
#include "engine/work_pool.h"
#include "storage/cpp_sqlite3.h"

namespace kelda {

// Sends the usage reports kept in a task's database, several at once on `pool` (as many as its width), taking
// them from the queue oldest first. Takes no more after the first that the service may still accept later
// (it could not be reached, or failed for a passing reason); with `retry` that one is first tried under the
// request policy. What was taken and not answered goes back into the queue. A report that reached the service
// (an HTTP 200, whatever its body says) is never sent again. Sets the task's count of waiting reports and
// returns it (-1 when the database cannot tell).
//
// Safe beside another sender of the same queue: a report goes out only from the sender that took its row.
// Called on the executor's pool thread for the running task and on the manager's report-drain thread for the
// others.
int FlushQueuedReports(EngineContext& context, TaskInfoNew& task, CppSQLite3DB& db, WorkPool& pool,
                       bool retry);

// Holds what the task's queued reports delivered, per content type, against the allowances: documents fetched
// that the service has not counted yet are not free for other tasks' runs, whether or not a run of this task
// goes on. `exact` (at the end of the task's run) makes that all the task holds (QuotaRecord::Settle);
// otherwise (a run of it may still be winding down) it holds at least that much (QuotaRecord::HoldAtLeast).
void HoldUncountedReports(QuotaRecord& quotas, TaskDbOperations& taskDb, const TaskInfoNew& task,
                          CppSQLite3DB& db, bool exact);

}  // namespace kelda
