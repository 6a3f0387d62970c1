#include <utility>

#include "storage/task_db_operations.h"
#include "storage/task_db_sql.h"

namespace kelda {

bool TaskDbOperations::GetPubNumFromDownID(CppSQLite3DB& db, std::vector<NumberRecord>& numbers, int limit,
                                           const std::string& downId, std::string_view column) {
  std::string statusColumn;
  std::vector<size_t> olderRows;
  try {
    statusColumn = taskdb::checkedColumn(column);
    auto statement = db.prepare(
        "select pid,publication_number,application_number,appDate, pubDate, dbName  from "
        "down_task where " +
        statusColumn + " in (0, 10) and down_id=? limit ?");
    statement.bindText(1, downId);
    statement.bindInt(2, limit);
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      if (stopped()) return true;
      NumberRecord record{query.textAt(0), query.textAt(1), query.textAt(2),
                          query.textAt(3), query.textAt(4), query.textAt(5)};
      if (record.dbName.empty()) olderRows.push_back(numbers.size());
      numbers.push_back(std::move(record));
    }
  } catch (const CppSQLite3Exception&) {
    return false;
  }
  // The file steps need a document's database name for its folder. Rows stored by older versions carry none,
  // but their stored bibliographic records do. Each such row takes it from its own record and stays in the
  // batch either way: a row left out here would stay pending for ever (a number the service does not know
  // has no record at all), and the service's own answer for it is what decides whether it is available.
  if (olderRows.empty() || (statusColumn != "bok_xml" && statusColumn != "bok_pdf")) return true;
  try {
    auto lookup = db.prepare("select application_date, publication_date, dbName from patent where pid = ?");
    for (size_t index : olderRows) {
      NumberRecord& record = numbers[index];
      if (record.pid.empty()) continue;
      lookup.reset();
      lookup.bindText(1, record.pid);
      auto query = lookup.runQuery();
      if (query.atEnd()) continue;
      record.appDate = query.textAt(0);
      record.pubDate = query.textAt(1);
      record.dbName = query.textAt(2);
    }
  } catch (const CppSQLite3Exception& e) {
    // A file without the patent table has no records to take the names from; the rows go as they are.
    report("GetPubNumFromDownID failed,ERR:" + e.message(), e);
  }
  return true;
}

bool TaskDbOperations::GetPubNumFromDownIDBeforeV0_4_8(CppSQLite3DB& db, std::vector<NumberRecord>& numbers,
                                                       int limit, const std::string& downId,
                                                       std::string_view column) {
  numbers.clear();
  try {
    const auto statusColumn = taskdb::checkedColumn(column);
    auto statement = db.prepare(
        "select "
        "d.pid,d.publication_number,d.application_number,p.application_date,p.publication_date,p.dbName "
        "from down_task d,patent p  where " +
        statusColumn + "=0 and down_id=? and p.pid= d.pid limit ?");
    statement.bindText(1, downId);
    statement.bindInt(2, limit);
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      if (stopped()) return false;
      numbers.push_back(NumberRecord{query.textAt(0), query.textAt(1), query.textAt(2), query.textAt(3),
                                     query.textAt(4), query.textAt(5)});
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("GetPubNumFromDownIDBeforeV0_4_8 failed,ERR:" + e.message(), e);
    return false;
  }
}

int TaskDbOperations::CountPendingRows(CppSQLite3DB& db, const std::string& downId, std::string_view column) {
  try {
    return taskdb::scalarForDownId(db,
                                   "select count(*) from down_task where down_id = ? and  " +
                                       taskdb::checkedColumn(column) + " in (0, 10)",
                                   downId);
  } catch (const CppSQLite3Exception&) {
    return 0;
  }
}

}  // namespace kelda
