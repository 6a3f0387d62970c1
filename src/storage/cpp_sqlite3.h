#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kelda {

// The only error channel of the database layer. Code: an SQLite result code, or CPPSQLITE_ERROR (1000) for
// errors the layer finds itself. The message always reads "<code name>[<code>]: <detail>".
class CppSQLite3Exception {
 public:
  CppSQLite3Exception(int errorCode, const std::string& detail);
  CppSQLite3Exception(const CppSQLite3Exception&) = default;
  CppSQLite3Exception& operator=(const CppSQLite3Exception&) = default;
  virtual ~CppSQLite3Exception() = default;

  int code() const { return m_code; }
  const std::string& message() const { return m_message; }

  static const char* errorCodeAsString(int code);

 private:
  int m_code;
  std::string m_message;
};

constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Statement;

// A value of its own, with the storage class it was read with, for binding it again later.
struct CppSQLite3ValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using CppSQLite3Value = std::unique_ptr<sqlite3_value, CppSQLite3ValueFree>;

// A forward-only cursor. Reads come from the current row; NULL reads as "", 0 or 0.0.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownStatement);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  int numFields() const;
  int columnIndex(const char* name) const;
  const char* columnName(int index) const;
  int columnType(int index) const;
  bool columnIsNull(int index) const { return columnType(index) == SQLITE_NULL; }

  std::string textAt(int index) const;
  int intAt(int index) const;
  int64_t int64At(int index) const;
  double doubleAt(int index) const;
  // Flags are stored as integers: 1 or more is true, NULL or less than 1 is false.
  bool flagAt(int index) const { return intAt(index) >= 1; }
  // A copy of the column's value as stored: its class is kept, nothing converted.
  CppSQLite3Value valueAt(int index) const;

  bool atEnd() const;
  void next();
  void finish();

 private:
  void checkStatement() const;
  void checkIndex(int index) const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_eof = true;
  int m_cols = 0;
  bool m_ownStatement = false;
};

// A prepared statement with positional "?" parameters (1-based). Movable, not copyable.
class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
  virtual ~CppSQLite3Statement();

  void bindText(int index, const std::string& value);
  void bindInt(int index, int value);
  void bindInt64(int index, int64_t value);
  void bindDouble(int index, double value);
  void bindNull(int index);
  void bindValue(int index, const sqlite3_value* value);
  // Overloads in the style of the classic wrapper, so call sites read as bind(i, value).
  void bind(int index, const std::string& value) { bindText(index, value); }
  void bind(int index, const char* value) { bindText(index, value ? std::string(value) : std::string()); }
  void bind(int index, int value) { bindInt(index, value); }
  void bind(int index, int64_t value) { bindInt64(index, value); }
  void bind(int index, double value) { bindDouble(index, value); }

  // Steps once and resets; parameters stay bound, so a loop may rebind and run again.
  int runUpdate();
  CppSQLite3Query runQuery();
  sqlite3_stmt* handle() const { return m_stmt; }
  void reset();
  void finish();

 private:
  void checkStatement() const;
  void checkDatabase() const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
};

// One connection. Every database is encrypted with the key given at construction and waits up to 60 s for
// locks. A connection object is used by one thread at a time, except where the library's serialized mode is
// relied on.
class CppSQLite3DB {
 public:
  explicit CppSQLite3DB(std::string key);
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  void open(const std::string& path);
  void close();
  bool isOpen() const { return m_db != nullptr; }

  int runUpdate(const std::string& sql);
  CppSQLite3Query runQuery(const std::string& sql);
  int runScalar(const std::string& sql);
  CppSQLite3Statement prepare(const std::string& sql);
  // A statement of fixed text prepared once for this connection and then reused, reset and with its
  // parameters cleared: for the writes run once per document, where compiling the text again for every row
  // cost as much as the write. Valid until the connection closes; not for queries left open.
  CppSQLite3Statement& prepareKept(const std::string& sql);

  int busyTimeout() const { return m_busyTimeoutMs; }
  sqlite3* handle() const { return m_db; }

 private:
  void checkDatabase() const;

  void finalizeKept();

  std::string m_key;
  sqlite3* m_db = nullptr;
  std::map<std::string, std::unique_ptr<CppSQLite3Statement>, std::less<>> m_kept;
  int m_busyTimeoutMs = 60000;
};

}  // namespace kelda
