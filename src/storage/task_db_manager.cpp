/*
 * Serves the task manager's side of the task database: it marks documents of a download as
 * requested again, counts finished and selected rows per content type, lists stored file paths,
 * and removes a task's files and rows. Each status column comes from taskdb::columnOfType, and
 * each statement binds the download id as a parameter. DeleteTaskData opens its own connection
 * with the stored database key. It deletes the files the rows name before deleting the rows,
 * because the paths are only known from those rows, and it leaves the database file in place.
 */
#include <filesystem>
#include <system_error>

#include "storage/task_database.h"
#include "storage/task_db_operations.h"
#include "storage/task_db_sql.h"

namespace kelda {

namespace {

// Status written by UpdatePidsDBStatusOnNums; CountSelectedRows counts it together with 1 and 3,
// while CountFinishedRows does not.
constexpr int kStatusRequestedAgain = 10;
// Download type whose data is a single package file rather than rows in a task database.
constexpr int kPackageTask = 2;

}  // namespace

// One statement is prepared once and run for each pid, with no transaction around the loop, so a
// failure part-way leaves the earlier pids already marked; an empty pid list updates nothing and
// returns true.
bool TaskDbOperations::UpdatePidsDBStatusOnNums(CppSQLite3DB& db, const std::string& downId,
                                                const std::vector<std::string>& pids, int type,
                                                std::string& errorText) {
  try {
    auto statement = db.prepare("update down_task set " + taskdb::columnOfType(type) +
                                "=?  where down_id = ? and  pid = ? ");
    for (const auto& pid : pids) {
      statement.bindInt(1, kStatusRequestedAgain);
      statement.bindText(2, downId);
      statement.bindText(3, pid);
      statement.runUpdate();
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = "UpdatePidsDBStatusOnNums failed, errMsg:" + e.message();
    return false;
  }
}

// Counts states 1 and 3, done with data or not available. A failed query also gives 0, so the
// caller cannot tell it apart from nothing finished.
int TaskDbOperations::CountFinishedRows(CppSQLite3DB& db, const std::string& downId, int type) {
  try {
    return taskdb::scalarForDownId(
        db,
        "select count(*) from down_task where down_id =? and  " + taskdb::columnOfType(type) + " in (1,3)",
        downId);
  } catch (const CppSQLite3Exception&) {
    return 0;
  }
}

// Unlike CountFinishedRows this also counts 10, the requested-again state, and lets exceptions
// reach the caller.
int TaskDbOperations::CountSelectedRows(CppSQLite3DB& db, const std::string& downId, int type) {
  return taskdb::scalarForDownId(
      db,
      "select count(*) from down_task where down_id = ? and " + taskdb::columnOfType(type) + " in (1,3,10)",
      downId);
}

void TaskDbOperations::deleteNamedFiles(CppSQLite3DB& db, const char* sql, const std::string& downId) {
  try {
    auto statement = db.prepare(sql);
    statement.bindText(1, downId);
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      // A stop ends the loop at once; files already removed stay removed and the rest are not
      // touched.
      if (stopped()) return;
      std::error_code ec;
      // With an error_code argument, remove reports problems through ec instead of throwing, so
      // one bad path does not end the loop.
      std::filesystem::remove(query.textAt(0), ec);  // a file that cannot be deleted is left behind
    }
  } catch (const CppSQLite3Exception&) {
    // Listing ends here; the rows are still removed by the caller.
  }
}

std::vector<std::string> TaskDbOperations::FilePathsOf(CppSQLite3DB& db, const std::string& downId) {
  std::vector<std::string> paths;
  auto statement = db.prepare("select pdf_path, xml_path from down_task where down_id = ?");
  statement.bindText(1, downId);
  for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
    // Each row can give two paths, PDF first; a row with only an XML path gives one.
    for (int column : {0, 1}) {
      auto path = query.textAt(column);
      if (!path.empty()) paths.push_back(std::move(path));
    }
  }
  return paths;
}

bool TaskDbOperations::DeleteTaskData(int downType, const std::string& downId, int content,
                                      const std::string& desFullPath, std::string& errorText) {
  // std::filesystem::remove reports no error for a file that does not exist, so an already missing
  // package file counts as success.
  if (downType == kPackageTask) {
    std::error_code ec;
    std::filesystem::remove(desFullPath, ec);
    if (ec) {
      errorText = ec.message();
      return false;
    }
    return true;
  }
  try {
    CppSQLite3DB db(m_databaseKey);
    db.open(desFullPath);
    // Files go first because their paths are read from the very rows that are deleted below.
    if (content & kContentPdf)
      deleteNamedFiles(db, "select pdf_path from down_task where  down_id=? and pdf_path is not null",
                       downId);
    if (content & kContentXml)
      deleteNamedFiles(db, "select xml_path from down_task where  down_id=? and xml_path is not null",
                       downId);
    taskdb::updateForDownId(db, "delete from down_task where down_id = ?", downId);
    taskdb::updateForDownId(db, "delete from down_des where down_id = ?", downId);
    // What is summed up of the other downloads of the file (all of them together) changed with it; a file
    // from before the change number has no summaries either.
    BumpChangeStamp(db);
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = e.message();
    return false;
  }
}

}  // namespace kelda
