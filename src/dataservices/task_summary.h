#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataservices/task_overview.h"
#include "storage/cpp_sqlite3.h"
#include "storage/stop_signal.h"

namespace kelda {

// Rows between two places where pages start that a summary keeps (SummaryAnchors).
inline constexpr int64_t kAnchorSpacing = 5000;

// Counts over a whole task that a browse would otherwise make on first use, made in the background once the
// task has completed (after its indexes) and kept in the task database at its change number
// (StoredSummary): how many rows a browse of each download without conditions has, which lets a far page
// be read from the end, and each download's overview and that of all of them together.
//
// Counted in one read transaction; stored only when no write came in between. False when stopped, when the
// database changed meanwhile, or when it cannot be written. `anchorSpacing` differs from kAnchorSpacing in
// tests.
bool StoreTaskSummaries(CppSQLite3DB& db, const StopSignal& stop = {},
                        int64_t anchorSpacing = kAnchorSpacing);

// Whether the summaries of `downId` (every download when IsEveryDownload) are of the current state. In the
// caller's transaction.
bool SummariesCurrent(CppSQLite3DB& db, const std::string& downId);
// The rows of a browse of `downId` without conditions, when a summary of the current state has them. In the
// caller's transaction.
std::optional<int64_t> SummaryRows(CppSQLite3DB& db, const std::string& downId);
// The overview of `downId` (every download when IsEveryDownload) cut at kSummaryOverviewTop, when a summary
// of the current state has it. In the caller's transaction.
std::optional<TaskOverview> SummaryOverview(CppSQLite3DB& db, const std::string& downId);

// Where pages start in the rising order of a patent column (then the pid) over the rows of `downId`: the
// key (column value, pid) of every kAnchorSpacing-th row, by the row's position, where the rows on either
// side belong to other documents. Nothing when no summary of the current state has them. In the caller's
// transaction.
struct SortAnchor {
  int64_t position = 0;  // of the row whose key this is, counted from 0
  CppSQLite3Value value, pid;
};
std::optional<std::vector<SortAnchor>> SummaryAnchors(CppSQLite3DB& db, const std::string& downId,
                                                      std::string_view column);
// The patent columns whose orders are anchored: those a browse index serves by the column itself.
bool AnchoredColumn(std::string_view column);

// The overview cut the page asks for; summaries are kept for it.
inline constexpr int kSummaryOverviewTop = 20;

// The rows of a browse of `downId` without conditions, counted.
int64_t CountBrowseRows(CppSQLite3DB& db, const std::string& downId);

}  // namespace kelda
