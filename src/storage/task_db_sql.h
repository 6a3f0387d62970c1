#pragma once

#include <string>
#include <string_view>

#include "storage/cpp_sqlite3.h"
#include "storage/task_database.h"

// Small pieces shared by the task database operations; not part of the storage layer's interface.
namespace kelda::taskdb {

// The status column for a content type or a column name, or a CppSQLite3Exception that each operation turns
// into its own failure form like any database error.
inline std::string columnOfType(int type) {
  const auto column = StatusColumnOfType(type);
  if (!column) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unknown content type " + std::to_string(type));
  return std::string(*column);
}

inline std::string checkedColumn(std::string_view column) {
  const auto known = KnownStatusColumn(column);
  if (!known) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unknown status column " + std::string(column));
  return std::string(*known);
}

// Column 0 of the first row of a statement whose only parameter is a download id, as runScalar reads it.
inline int scalarForDownId(CppSQLite3DB& db, const std::string& sql, const std::string& downId) {
  auto statement = db.prepare(sql);
  statement.bindText(1, downId);
  auto query = statement.runQuery();
  if (query.atEnd() || query.numFields() < 1)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
  return query.intAt(0);
}

// The list total recorded for a download id in down_des; 0 when none is recorded.
inline int listedTotal(CppSQLite3DB& db, const std::string& downId) {
  auto statement = db.prepare("select sum from down_des where down_id = ?");
  statement.bindText(1, downId);
  auto query = statement.runQuery();
  return query.atEnd() ? 0 : query.intAt(0);
}

inline int updateForDownId(CppSQLite3DB& db, const std::string& sql, const std::string& downId) {
  auto statement = db.prepare(sql);
  statement.bindText(1, downId);
  return statement.runUpdate();
}

}  // namespace kelda::taskdb
