#include "dataservices/task_summary.h"

#include <vector>

#include "dataservices/task_lookup.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

constexpr const char* kRows = "rows";
constexpr const char* kOverview = "overview";
// The summary key of every download together.
const std::string kEveryDownload;

}  // namespace

int64_t CountBrowseRows(CppSQLite3DB& db, const std::string& downId) {
  // The join a browse page reads, so that a document listed twice counts as the two rows it shows.
  auto statement = db.prepare(
      "select count(*) from patent as p cross join down_task as d where d.down_id = ? and d.pid = p.pid");
  statement.bindText(1, downId);
  auto query = statement.runQuery();
  return query.atEnd() ? 0 : query.int64At(0);
}

bool StoreTaskSummaries(CppSQLite3DB& db, const StopSignal& stop) {
  struct Made {
    std::string downId, name, value;
  };
  std::vector<Made> made;
  int64_t stamp = 0;
  try {
    db.runUpdate("begin;");
    try {
      const auto current = ChangeStamp(db);
      if (!current) throw CppSQLite3Exception(SQLITE_ERROR, "no change stamp");
      stamp = *current;
      std::vector<std::string> downloads;
      for (auto query = db.runQuery("select distinct down_id from down_task where down_id is not null");
           !query.atEnd(); query.next())
        downloads.push_back(query.textAt(0));
      for (const auto& downId : downloads) {
        if (stop && stop()) break;
        made.push_back({downId, kRows, std::to_string(CountBrowseRows(db, downId))});
        made.push_back(
            {downId, kOverview,
             OverviewJson(CountTaskOverview(db, downId, false, kSummaryOverviewTop), "", "", downId)});
      }
      if (!(stop && stop()))
        made.push_back({kEveryDownload, kOverview,
                        OverviewJson(CountTaskOverview(db, "", true, kSummaryOverviewTop), "", "", "")});
      db.runUpdate("commit;");
    } catch (const CppSQLite3Exception&) {
      db.runUpdate("rollback;");
      throw;
    }
    if (stop && stop()) return false;
    db.runUpdate("begin immediate;");
    try {
      // A write between the count and now makes the counts another state's: they are not kept.
      if (ChangeStamp(db) != stamp) {
        db.runUpdate("rollback;");
        return false;
      }
      for (const auto& summary : made) StoreSummary(db, summary.downId, summary.name, stamp, summary.value);
      db.runUpdate("commit;");
    } catch (const CppSQLite3Exception&) {
      db.runUpdate("rollback;");
      throw;
    }
  } catch (const CppSQLite3Exception&) {
    return false;
  }
  return true;
}

std::optional<int64_t> SummaryRows(CppSQLite3DB& db, const std::string& downId) {
  const auto value = StoredSummary(db, downId, kRows);
  if (!value) return std::nullopt;
  try {
    return std::stoll(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<TaskOverview> SummaryOverview(CppSQLite3DB& db, const std::string& downId) {
  const auto value = StoredSummary(db, IsEveryDownload(downId) ? kEveryDownload : downId, kOverview);
  if (!value) return std::nullopt;
  return OverviewFromJson(*value);
}

}  // namespace kelda
