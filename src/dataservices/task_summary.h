#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dataservices/task_overview.h"
#include "storage/cpp_sqlite3.h"
#include "storage/stop_signal.h"

namespace kelda {

// Counts over a whole task that a browse would otherwise make on first use, made in the background once the
// task has completed (after its indexes) and kept in the task database at its change number
// (StoredSummary): how many rows a browse of each download without conditions has, which lets a far page
// be read from the end, and each download's overview and that of all of them together.
//
// Counted in one read transaction; stored only when no write came in between. False when stopped, when the
// database changed meanwhile, or when it cannot be written.
bool StoreTaskSummaries(CppSQLite3DB& db, const StopSignal& stop = {});

// The rows of a browse of `downId` without conditions, when a summary of the current state has them. In the
// caller's transaction.
std::optional<int64_t> SummaryRows(CppSQLite3DB& db, const std::string& downId);
// The overview of `downId` (every download when IsEveryDownload) cut at kSummaryOverviewTop, when a summary
// of the current state has it. In the caller's transaction.
std::optional<TaskOverview> SummaryOverview(CppSQLite3DB& db, const std::string& downId);

// The overview cut the page asks for; summaries are kept for it.
inline constexpr int kSummaryOverviewTop = 20;

// The rows of a browse of `downId` without conditions, counted.
int64_t CountBrowseRows(CppSQLite3DB& db, const std::string& downId);

}  // namespace kelda
