/*
 * Counts, once per finished task database, each download's browse row count, overview and sort
 * anchors, plus one overview of every download together, and reads them back for browsing.
 * StoreTaskSummaries counts everything inside one read transaction. It then opens an immediate
 * write transaction and stores the results under the change stamp read at the start, but only if
 * that stamp has not moved. The readers answer only through StoredSummary or the anchor table's
 * stamp filter, so after any later write they give nothing and the caller counts afresh.
 */
#include "dataservices/task_summary.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dataservices/task_lookup.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

// Summary names: each download key stores its row count under one and its overview JSON under the
// other.
constexpr const char* kRows = "rows";
constexpr const char* kOverview = "overview";
// The summary key of every download together.
const std::string kEveryDownload;

// Position in the column's order, then the column value and pid as SQLite values, so they bind
// back unchanged into a page query.
struct Anchor {
  int64_t position;
  CppSQLite3Value value, pid;
};

// Walks the column's order once and keeps the key of every `spacing`-th row that has other documents on
// both sides: only there does a key tell the rows before it from those after, in either direction.
std::vector<Anchor> WalkAnchors(CppSQLite3DB& db, const std::string& downId, std::string_view column,
                                int64_t spacing) {
  // CROSS JOIN keeps SQLite from reordering the two tables, so these are the rows and the order a
  // browse page reads, including a document listed twice.
  const std::string value = "p." + std::string(column);
  auto statement = db.prepare("select " + value +
                              ", p.pid from patent as p cross join down_task as d where d.down_id = ? and "
                              "d.pid = p.pid order by " +
                              value + ", p.pid");
  statement.bindText(1, downId);
  std::vector<Anchor> anchors;
  std::optional<Anchor> candidate;
  std::string previousPid, candidatePid;
  int64_t position = 0;
  // With spacing 3, positions 2, 5, 8… are candidates. Row 2 is kept only if its pid differs from
  // row 1's, checked here, and from row 3's, checked on the next pass. A candidate on the last row
  // is dropped because nothing follows it.
  for (auto query = statement.runQuery(); !query.atEnd(); query.next(), ++position) {
    const std::string pid = query.textAt(1);
    if (candidate) {
      if (pid != candidatePid) anchors.push_back(std::move(*candidate));
      candidate.reset();
    }
    if ((position + 1) % spacing == 0 && pid != previousPid) {
      candidate = Anchor{position, query.valueAt(0), query.valueAt(1)};
      candidatePid = pid;
    }
    previousPid = pid;
  }
  return anchors;
}

}  // namespace

bool AnchoredColumn(std::string_view column) {
  const auto& columns = ColumnSortIndexColumns();
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

int64_t CountBrowseRows(CppSQLite3DB& db, const std::string& downId) {
  // The join a browse page reads, so that a document listed twice counts as the two rows it shows.
  auto statement = db.prepare(
      "select count(*) from patent as p cross join down_task as d where d.down_id = ? and d.pid = p.pid");
  statement.bindText(1, downId);
  auto query = statement.runQuery();
  return query.atEnd() ? 0 : query.int64At(0);
}

bool StoreTaskSummaries(CppSQLite3DB& db, const StopSignal& stop, int64_t anchorSpacing) {
  struct Made {
    std::string downId, name, value;
  };
  std::vector<Made> made;
  struct Anchors {
    std::string downId;
    std::string_view column;
    std::vector<Anchor> anchors;
  };
  std::vector<Anchors> anchored;
  // Read once at the start; every stored summary and anchor carries it.
  int64_t stamp = 0;
  try {
    // A plain begin makes every count below read from one snapshot.
    db.runUpdate("begin;");
    try {
      const auto current = ChangeStamp(db);
      // Without a stamp, nothing could later show whether the counts are still current, so the run
      // ends as a failure and is rolled back.
      if (!current) throw CppSQLite3Exception(SQLITE_ERROR, "no change stamp");
      stamp = *current;
      std::vector<std::string> downloads;
      for (auto query = db.runQuery("select distinct down_id from down_task where down_id is not null");
           !query.atEnd(); query.next())
        downloads.push_back(query.textAt(0));
      for (const auto& downId : downloads) {
        // Stopping is checked once per download and, below, once per column; anything partly made
        // is discarded further down.
        if (stop && stop()) break;
        made.push_back({downId, kRows, std::to_string(CountBrowseRows(db, downId))});
        made.push_back(
            {downId, kOverview,
             OverviewJson(CountTaskOverview(db, downId, false, kSummaryOverviewTop), "", "", downId)});
        for (const auto column : ColumnSortIndexColumns()) {
          if (stop && stop()) break;
          anchored.push_back({downId, column, WalkAnchors(db, downId, column, anchorSpacing)});
        }
      }
      // The every-download overview is made only when the loop ran to the end.
      if (!(stop && stop()))
        made.push_back({kEveryDownload, kOverview,
                        OverviewJson(CountTaskOverview(db, "", true, kSummaryOverviewTop), "", "", "")});
      db.runUpdate("commit;");
    } catch (const CppSQLite3Exception&) {
      db.runUpdate("rollback;");
      throw;
    }
    // Stopped after the counts: nothing is written.
    if (stop && stop()) return false;
    // IMMEDIATE takes the write lock before the stamp is compared, so no writer can slip in
    // between the check and the stores.
    db.runUpdate("begin immediate;");
    try {
      // A write between the count and now makes the counts another state's: they are not kept.
      if (ChangeStamp(db) != stamp) {
        db.runUpdate("rollback;");
        return false;
      }
      for (const auto& summary : made) StoreSummary(db, summary.downId, summary.name, stamp, summary.value);
      // Every download's anchors are replaced together, so anchors from an older stamp never stay
      // behind.
      db.runUpdate(std::string("delete from ") + kSummaryAnchorTable + ";");
      auto insert = db.prepare(std::string("insert into ") + kSummaryAnchorTable +
                               "(down_id, col, stamp, position, key, pid) values (?, ?, ?, ?, ?, ?)");
      for (const auto& list : anchored) {
        for (const auto& anchor : list.anchors) {
          insert.bindText(1, list.downId);
          insert.bindText(2, std::string(list.column));
          insert.bindInt64(3, stamp);
          insert.bindInt64(4, anchor.position);
          insert.bindValue(5, anchor.value.get());
          insert.bindValue(6, anchor.pid.get());
          insert.runUpdate();
          // Reset lets the one prepared insert run again; each row binds all six parameters anew.
          insert.reset();
        }
      }
      db.runUpdate("commit;");
    } catch (const CppSQLite3Exception&) {
      db.runUpdate("rollback;");
      throw;
    }
  } catch (const CppSQLite3Exception&) {
    // Each inner handler has already rolled back its own transaction; the caller sees only false.
    return false;
  }
  return true;
}

// Every summary of a key is stored in the same transaction, so its overview being there stands for
// the rest.
bool SummariesCurrent(CppSQLite3DB& db, const std::string& downId) {
  // Each download's overview is stored with its rows and anchors, and the every-download one with them all.
  return StoredSummary(db, IsEveryDownload(downId) ? kEveryDownload : downId, kOverview).has_value();
}

std::optional<int64_t> SummaryRows(CppSQLite3DB& db, const std::string& downId) {
  const auto value = StoredSummary(db, downId, kRows);
  if (!value) return std::nullopt;
  try {
    // A stored value that is not a number makes stoll throw, and the answer is then nothing.
    return std::stoll(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<SortAnchor>> SummaryAnchors(CppSQLite3DB& db, const std::string& downId,
                                                      std::string_view column) {
  // The rows summary is stored in the same transaction: it tells whether the anchors are of this state.
  if (!AnchoredColumn(column) || !SummaryRows(db, downId)) return std::nullopt;
  const auto stamp = ChangeStamp(db);
  std::vector<SortAnchor> anchors;
  auto statement = db.prepare(std::string("select position, key, pid from ") + kSummaryAnchorTable +
                              " where down_id = ? and col = ? and stamp = ? order by position");
  statement.bindText(1, downId);
  statement.bindText(2, std::string(column));
  // Anchors written under an older stamp do not match and are left out.
  statement.bindInt64(3, *stamp);
  for (auto query = statement.runQuery(); !query.atEnd(); query.next())
    anchors.push_back({query.int64At(0), query.valueAt(1), query.valueAt(2)});
  return anchors;
}

std::optional<TaskOverview> SummaryOverview(CppSQLite3DB& db, const std::string& downId) {
  // An empty or "all" download id reads the overview of every download together.
  const auto value = StoredSummary(db, IsEveryDownload(downId) ? kEveryDownload : downId, kOverview);
  if (!value) return std::nullopt;
  return OverviewFromJson(*value);
}

}  // namespace kelda
