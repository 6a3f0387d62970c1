/*
 * Wraps SQLite's C interface in a connection, a prepared statement and a forward-only cursor, and
 * reports failures by throwing CppSQLite3Exception with a code and SQLite's error text. The
 * connection makes its file private, opens it, sets the key and a busy timeout, then runs SQL
 * directly or prepares statements, optionally caching them by text. A statement binds parameters
 * and either steps once for an update or hands back a cursor that borrows it. A cursor from the
 * connection's runQuery owns its statement and finalizes it itself.
 */
#include "storage/cpp_sqlite3.h"

#include <sys/stat.h>

#include <utility>

#include "platform/paths.h"

namespace kelda {

namespace {

// The databases hold what the user downloads and signs in with, under a key that is a setting: no other
// local user may read them. SQLite gives its journal and WAL files the mode of the database file, so a
// private database file keeps those private too. In-memory and URI names are left to SQLite.
void MakeDatabaseFilePrivate(const std::string& path) {
  // The prefix test skips names such as "file:data.db?mode=ro", as well as the empty name and
  // ":memory:", without touching the disk.
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  CreatePrivateFile(path);
  struct stat info {};
  // Only a regular file with any group or other bit set is changed, and only owner read and write
  // survive: 0644 and 0755 both become 0600.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
    ::chmod(path.c_str(), info.st_mode & 0600);
}

// Indexed by SQLite's primary result code, from SQLITE_OK (0) to SQLITE_RANGE (25), so each name's
// position must equal its code.
const char* const kCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE"};

[[noreturn]] void throwLayerError(const char* detail) {
  throw CppSQLite3Exception(CPPSQLITE_ERROR, detail);
}

// With no connection there is no error text to ask for, and the detail is left empty.
[[noreturn]] void throwLibraryError(int code, sqlite3* db) {
  const char* detail = db ? sqlite3_errmsg(db) : nullptr;
  throw CppSQLite3Exception(code, detail ? detail : "");
}

}  // namespace

// For example, code 5 with detail "database is locked" reads "SQLITE_BUSY[5]: database is locked".
CppSQLite3Exception::CppSQLite3Exception(int errorCode, const std::string& detail) : m_code(errorCode) {
  m_message = std::string(errorCodeAsString(errorCode)) + "[" + std::to_string(errorCode) + "]: " + detail;
}

// Codes beyond SQLITE_RANGE, other than ROW (100), DONE (101) and the layer's 1000, read as
// UNKNOWN_ERROR. This includes extended result codes.
const char* CppSQLite3Exception::errorCodeAsString(int code) {
  if (code >= 0 && code <= SQLITE_RANGE) return kCodeNames[code];
  switch (code) {
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownStatement)
    : m_db(db),
      m_stmt(stmt),
      m_eof(eof),
      m_cols(stmt ? sqlite3_column_count(stmt) : 0),
      m_ownStatement(ownStatement) {}

// The source's handle is nulled, so only one of the two objects can finalize it.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_eof(other.m_eof),
      m_cols(other.m_cols),
      m_ownStatement(other.m_ownStatement) {}

// The statement this cursor held is released first, so assigning over a live cursor does not leak
// it.
CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    if (m_stmt && m_ownStatement) sqlite3_finalize(m_stmt);
    m_db = other.m_db;
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_eof = other.m_eof;
    m_cols = other.m_cols;
    m_ownStatement = other.m_ownStatement;
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  // Destructors never throw; a failing finalize is dropped.
  if (m_stmt && m_ownStatement) sqlite3_finalize(m_stmt);
}

void CppSQLite3Query::checkStatement() const {
  if (!m_stmt) throwLayerError("Null Virtual Machine pointer");
}

void CppSQLite3Query::checkIndex(int index) const {
  if (index < 0 || index >= m_cols) throwLayerError("Invalid field index requested");
}

int CppSQLite3Query::numFields() const {
  checkStatement();
  return m_cols;
}

// Returns the first column whose name matches exactly, case included. A null name or no match
// throws.
int CppSQLite3Query::columnIndex(const char* name) const {
  checkStatement();
  if (name) {
    for (int i = 0; i < m_cols; ++i) {
      const char* columnName = sqlite3_column_name(m_stmt, i);
      if (columnName && std::string_view(columnName) == name) return i;
    }
  }
  throwLayerError("Invalid field name requested");
}

const char* CppSQLite3Query::columnName(int index) const {
  checkStatement();
  checkIndex(index);
  return sqlite3_column_name(m_stmt, index);
}

int CppSQLite3Query::columnType(int index) const {
  checkStatement();
  checkIndex(index);
  return sqlite3_column_type(m_stmt, index);
}

// The byte count is read after the text, so it measures the converted text. Bytes after an
// embedded NUL are kept.
std::string CppSQLite3Query::textAt(int index) const {
  checkStatement();
  checkIndex(index);
  const unsigned char* text = sqlite3_column_text(m_stmt, index);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(m_stmt, index)));
}

CppSQLite3Value CppSQLite3Query::valueAt(int index) const {
  checkStatement();
  checkIndex(index);
  // A null copy means the duplication failed, which is reported as out of memory.
  CppSQLite3Value value(sqlite3_value_dup(sqlite3_column_value(m_stmt, index)));
  if (!value) throw CppSQLite3Exception(SQLITE_NOMEM, "Unable to copy a column value");
  return value;
}

int CppSQLite3Query::intAt(int index) const {
  checkStatement();
  checkIndex(index);
  return sqlite3_column_int(m_stmt, index);
}

int64_t CppSQLite3Query::int64At(int index) const {
  checkStatement();
  checkIndex(index);
  return sqlite3_column_int64(m_stmt, index);
}

double CppSQLite3Query::doubleAt(int index) const {
  checkStatement();
  checkIndex(index);
  return sqlite3_column_double(m_stmt, index);
}

// The first row is already current, because the cursor's creator stepped once and passed in
// whether that step hit the end.
bool CppSQLite3Query::atEnd() const {
  checkStatement();
  return m_eof;
}

// Each call steps one row. A final SQLITE_DONE sets the end flag, and the current row's values are
// not to be read after that.
void CppSQLite3Query::next() {
  checkStatement();
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_DONE) {
    m_eof = true;
  } else if (rc != SQLITE_ROW) {
    // An owned statement is finalized and a borrowed one is only reset, and either call returns
    // the error code reported. The cursor is dead afterwards: every later read throws "Null
    // Virtual Machine pointer".
    int code = m_ownStatement ? sqlite3_finalize(m_stmt) : sqlite3_reset(m_stmt);
    std::string detail = sqlite3_errmsg(m_db) ? sqlite3_errmsg(m_db) : "";
    // A borrowed statement stays with its owner, which finalizes it; the cursor just lets go of it.
    m_stmt = nullptr;
    throw CppSQLite3Exception(code, detail);
  }
}

// The handle is nulled before any throw, so the destructor never finalizes it a second time.
void CppSQLite3Query::finish() {
  if (m_stmt && m_ownStatement) {
    int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
  }
  m_stmt = nullptr;
}

// ---- CppSQLite3Statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_db = other.m_db;
    m_stmt = std::exchange(other.m_stmt, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  if (m_stmt) sqlite3_finalize(m_stmt);
}

void CppSQLite3Statement::checkStatement() const {
  if (!m_stmt) throwLayerError("Null Virtual Machine pointer");
}

void CppSQLite3Statement::checkDatabase() const {
  if (!m_db) throwLayerError("Database not open");
}

void CppSQLite3Statement::bindText(int index, const std::string& value) {
  checkStatement();
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the step. The
  // length -1 ends the text at its first NUL.
  int rc = sqlite3_bind_text(m_stmt, index, value.c_str(), -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::bindInt(int index, int value) {
  checkStatement();
  int rc = sqlite3_bind_int(m_stmt, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bindInt64(int index, int64_t value) {
  checkStatement();
  int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bindDouble(int index, double value) {
  checkStatement();
  int rc = sqlite3_bind_double(m_stmt, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding double param");
}

void CppSQLite3Statement::bindNull(int index) {
  checkStatement();
  int rc = sqlite3_bind_null(m_stmt, index);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding null param");
}

void CppSQLite3Statement::bindValue(int index, const sqlite3_value* value) {
  checkStatement();
  int rc = sqlite3_bind_value(m_stmt, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding value param");
}

int CppSQLite3Statement::runUpdate() {
  checkDatabase();
  checkStatement();
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_DONE) {
    // The change count is taken before the reset, while it still belongs to this step.
    int changes = sqlite3_changes(m_db);
    rc = sqlite3_reset(m_stmt);
    if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
    return changes;
  }
  // The step's own error text is kept before the reset; the reset's code is the one reported.
  std::string detail = sqlite3_errmsg(m_db) ? sqlite3_errmsg(m_db) : "";
  rc = sqlite3_reset(m_stmt);
  throw CppSQLite3Exception(rc, detail);
}

// The returned cursor borrows this statement, so the statement must outlive it.
CppSQLite3Query CppSQLite3Statement::runQuery() {
  checkDatabase();
  checkStatement();
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, m_stmt, true, false);
  if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, m_stmt, false, false);
  std::string detail = sqlite3_errmsg(m_db) ? sqlite3_errmsg(m_db) : "";
  rc = sqlite3_reset(m_stmt);
  throw CppSQLite3Exception(rc, detail);
}

void CppSQLite3Statement::reset() {
  checkStatement();
  int rc = sqlite3_reset(m_stmt);
  if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
}

// Nulled before the throw, so a failed finalize is not retried by the destructor.
void CppSQLite3Statement::finish() {
  checkStatement();
  int rc = sqlite3_finalize(m_stmt);
  m_stmt = nullptr;
  if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
}

// ---- CppSQLite3DB ----

CppSQLite3DB::CppSQLite3DB(std::string key) : m_key(std::move(key)) {}

// Kept statements are freed first, since sqlite3_close refuses a connection with statements left.
// A close failure is ignored here.
CppSQLite3DB::~CppSQLite3DB() {
  finalizeKept();
  if (m_db) {
    sqlite3_close(m_db);
    m_db = nullptr;
  }
}

void CppSQLite3DB::checkDatabase() const {
  if (!m_db) throwLayerError("Database not open");
}

// Opening over a live connection closes it first. The key is set straight after opening, before
// anything reads the file, and the busy timeout (60000 ms) follows.
void CppSQLite3DB::open(const std::string& path) {
  if (m_db) close();
  MakeDatabaseFilePrivate(path);
  int rc = sqlite3_open(path.c_str(), &m_db);
  if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
  rc = sqlite3_key(m_db, m_key.data(), static_cast<int>(m_key.size()));
  if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
  sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void CppSQLite3DB::finalizeKept() {
  // Statements first: a connection with statements left does not close.
  m_kept.clear();
}

void CppSQLite3DB::close() {
  finalizeKept();
  if (!m_db) return;
  // On failure m_db stays set, so isOpen still reports true and the destructor tries the close
  // again.
  if (sqlite3_close(m_db) != SQLITE_OK) throwLayerError("Unable to close database");
  m_db = nullptr;
}

// sqlite3_exec runs every statement in the text in turn. The count returned is that of the last
// completed INSERT, UPDATE or DELETE.
int CppSQLite3DB::runUpdate(const std::string& sql) {
  checkDatabase();
  char* error = nullptr;
  int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The error text is allocated by SQLite, so it is copied before sqlite3_free releases it.
    std::string detail = error ? error : "";
    sqlite3_free(error);
    throw CppSQLite3Exception(rc, detail);
  }
  return sqlite3_changes(m_db);
}

CppSQLite3Query CppSQLite3DB::runQuery(const std::string& sql) {
  checkDatabase();
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled; anything after it is ignored.
  int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
  // Text holding no statement, such as "" or only a comment, compiles to a null handle.
  if (!stmt) throwLayerError("Null Virtual Machine pointer");
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, stmt, true, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, stmt, false, true);
  std::string detail = sqlite3_errmsg(m_db) ? sqlite3_errmsg(m_db) : "";
  rc = sqlite3_finalize(stmt);
  throw CppSQLite3Exception(rc, detail);
}

// Returns the first column of the first row as an int, with NULL reading 0. For "SELECT count(*)
// FROM t" on 3 rows it gives 3; a query that yields no row throws.
int CppSQLite3DB::runScalar(const std::string& sql) {
  CppSQLite3Query query = runQuery(sql);
  if (query.atEnd() || query.numFields() < 1) throwLayerError("Invalid scalar query");
  int value = query.intAt(0);
  query.finish();
  return value;
}

CppSQLite3Statement& CppSQLite3DB::prepareKept(const std::string& sql) {
  checkDatabase();
  // Keyed by exact text, so "SELECT 1" and "select 1" are cached separately. The returned
  // reference stays valid because the map owns each statement through a pointer and map nodes do
  // not move.
  if (auto found = m_kept.find(sql); found != m_kept.end()) {
    sqlite3_stmt* stmt = found->second->handle();
    // A step that failed has reset it already; a reset reports that failure again, which is not this use's.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return *found->second;
  }
  // prepare throws before the emplace, so text that fails to compile is never cached.
  auto statement = std::make_unique<CppSQLite3Statement>(prepare(sql));
  return *m_kept.emplace(sql, std::move(statement)).first->second;
}

CppSQLite3Statement CppSQLite3DB::prepare(const std::string& sql) {
  checkDatabase();
  sqlite3_stmt* stmt = nullptr;
  // Empty text succeeds with a null handle. That statement then throws on its first bind or run.
  int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) throwLibraryError(rc, m_db);
  return CppSQLite3Statement(m_db, stmt);
}

}  // namespace kelda
