/*
 * Tests the SQLite wrapper: CppSQLite3DB opens an encrypted file under a key and runs updates,
 * queries, scalars and prepared statements. CppSQLite3Query reads columns with NULL mapped to
 * empty, zero or false. CppSQLite3Statement binds, runs, resets and moves. Every failure throws
 * CppSQLite3Exception with a code and a "NAME[code]: detail" message. The fixture opens t.db and
 * creates t(a TEXT, b INTEGER, c DOUBLE) before each test. Other cases check file modes, the key,
 * the busy timeout and the library's threading mode.
 */
#include "storage/cpp_sqlite3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/file_modes.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";

class CppSQLite3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    m_db.open(m_sandbox.path("t.db").string());
    m_db.runUpdate("create table t(a TEXT, b INTEGER, c DOUBLE);");
  }

  test::Sandbox m_sandbox;
  CppSQLite3DB m_db{kKey};
};

// Returns the thrown exception by value. If nothing is thrown, it records a failure and returns a
// code-0 exception so the caller's checks still run.
template <typename F>
CppSQLite3Exception catchError(F&& f) {
  try {
    f();
  } catch (const CppSQLite3Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return CppSQLite3Exception(0, "");
}

TEST_F(CppSQLite3Test, NullsReadAsEmptyZeroAndFalse) {
  m_db.runUpdate("insert into t values(NULL, NULL, NULL); insert into t values('x', 2, 1.5);");
  auto q = m_db.runQuery("select a, b, c from t order by rowid");
  ASSERT_FALSE(q.atEnd());
  EXPECT_EQ(q.textAt(0), "");
  EXPECT_EQ(q.intAt(1), 0);
  EXPECT_FALSE(q.flagAt(1));
  EXPECT_EQ(q.doubleAt(2), 0.0);
  // The readers map NULL to defaults, but columnType still reports the stored NULL.
  EXPECT_EQ(q.columnType(0), SQLITE_NULL);
  q.next();
  ASSERT_FALSE(q.atEnd());
  EXPECT_EQ(q.textAt(0), "x");
  EXPECT_TRUE(q.flagAt(1));  // any value of 1 or more is a set flag
  EXPECT_EQ(q.doubleAt(2), 1.5);
  q.next();
  EXPECT_TRUE(q.atEnd());
}

// count(*) on an empty table still yields one row with 0. A scalar query with no row throws with
// the wrapper's own code 1000.
TEST_F(CppSQLite3Test, ScalarOnEmptyCountAndOnNoRow) {
  EXPECT_EQ(m_db.runScalar("select count(*) from t"), 0);
  auto e = catchError([&] { m_db.runScalar("select b from t"); });
  EXPECT_EQ(e.code(), CPPSQLITE_ERROR);
  EXPECT_EQ(e.message(), "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

TEST_F(CppSQLite3Test, LayerErrorsCarryTheirTexts) {
  m_db.runUpdate("insert into t values('a', 1, 1);");
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  CppSQLite3DB closed(kKey);
  // Errors raised by the wrapper itself, all with code 1000: an index out of range on either side,
  // a column name matched case-sensitively ("A" against "a"), a closed connection, and a
  // default-built statement or query.
  const Case cases[] = {
      {"column past the end", [&] { m_db.runQuery("select a, b from t").textAt(3); },
       "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
      {"negative column", [&] { m_db.runQuery("select a, b from t").intAt(-1); },
       "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
      {"unknown column name", [&] { m_db.runQuery("select a from t").columnIndex("A"); },
       "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
      {"closed connection update", [&] { closed.runUpdate("select 1"); },
       "CPPSQLITE_ERROR[1000]: Database not open"},
      {"closed connection prepare", [&] { closed.prepare("select 1"); },
       "CPPSQLITE_ERROR[1000]: Database not open"},
      {"empty statement", [&] { CppSQLite3Statement().bindInt(1, 1); },
       "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
      {"empty query", [&] { CppSQLite3Query().atEnd(); },
       "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = catchError(c.call);
    EXPECT_EQ(e.code(), CPPSQLITE_ERROR);
    EXPECT_EQ(e.message(), c.message);
  }
}

// Errors from SQLite carry its result code and its message after the code name.
TEST_F(CppSQLite3Test, LibraryErrorsCarryCodeNameAndDetail) {
  auto e = catchError([&] { m_db.runUpdate("insert into nosuch values(1)"); });
  EXPECT_EQ(e.code(), SQLITE_ERROR);
  EXPECT_EQ(e.message(), "SQLITE_ERROR[1]: no such table: nosuch");
  e = catchError([&] { m_db.prepare("selec 1"); });
  EXPECT_EQ(e.code(), SQLITE_ERROR);
  EXPECT_EQ(e.message().rfind("SQLITE_ERROR[1]: ", 0), 0u);
}

// A database and the journal files SQLite makes beside it are the user's alone, whatever the umask, and a
// database left readable by an earlier version is closed when it is opened.
TEST(CppSQLite3Files, DatabasesAndTheirJournalsArePrivate) {
  test::Sandbox sandbox;
  // Put back however the test ends, so that the tests after it run under the umask they were started with.
  struct UmaskGuard {
    mode_t saved = ::umask(0);
    ~UmaskGuard() { ::umask(saved); }
  } guard;
  test::writeFile(sandbox.path("old.db"), "");
  ::chmod(sandbox.path("old.db").c_str(), 0644);
  for (const char* name : {"new.db", "old.db"}) {
    SCOPED_TRACE(name);
    const auto path = sandbox.path(name);
    CppSQLite3DB db(kKey);
    db.open(path.string());
    // WAL mode makes the -wal file appear, so its mode can be checked too.
    db.runUpdate("pragma journal_mode=wal;");
    db.runUpdate("create table t(a TEXT);");
    db.runUpdate("insert into t values('x');");
    EXPECT_EQ(test::modeOf(path), 0600u);
    const auto wal = sandbox.path(std::string(name) + "-wal");
    ASSERT_TRUE(std::filesystem::exists(wal));
    EXPECT_EQ(test::modeOf(wal), 0600u);
  }
}

TEST(CppSQLite3Exception, CodeNames) {
  // Codes without a name, such as 26 and -1, read as UNKNOWN_ERROR, and the message is built from
  // that name.
  const std::pair<int, const char*> cases[] = {
      {0, "SQLITE_OK"},    {5, "SQLITE_BUSY"},   {25, "SQLITE_RANGE"},      {26, "UNKNOWN_ERROR"},
      {100, "SQLITE_ROW"}, {101, "SQLITE_DONE"}, {1000, "CPPSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"}};
  for (auto [code, name] : cases) EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(code), name) << code;
  CppSQLite3Exception e(26, "file is not a database");
  EXPECT_EQ(e.message(), "UNKNOWN_ERROR[26]: file is not a database");
  CppSQLite3Exception copy = e;
  EXPECT_EQ(copy.message(), e.message());
}

TEST_F(CppSQLite3Test, StatementRunTwiceWritesTwoRowsAndKeepsBindings) {
  auto stmt = m_db.prepare("insert into t(a, b) values(?, ?)");
  stmt.bindText(1, "first");
  stmt.bindInt(2, 1);
  // runUpdate returns the changed row count and resets the statement, so it can run again without
  // a fresh prepare.
  EXPECT_EQ(stmt.runUpdate(), 1);
  stmt.bindText(1, "second");  // parameter 2 stays bound after the reset
  EXPECT_EQ(stmt.runUpdate(), 1);
  auto q = m_db.runQuery("select a, b from t order by rowid");
  EXPECT_EQ(q.textAt(0), "first");
  q.next();
  EXPECT_EQ(q.textAt(0), "second");
  EXPECT_EQ(q.intAt(1), 1);
}

TEST_F(CppSQLite3Test, BoundTextIsNeverSql) {
  auto stmt = m_db.prepare("insert into t(a) values(?)");
  const std::string hostile = "x'); drop table t; --";
  stmt.bindText(1, hostile);
  stmt.runUpdate();
  auto check = m_db.prepare("select count(*) from t where a = ?");
  check.bindText(1, hostile);
  // Exactly one row matches the whole text, and the table still exists, so the bound text was
  // stored as a value.
  EXPECT_EQ(check.runQuery().intAt(0), 1);
}

TEST_F(CppSQLite3Test, StatementQueryBorrowsItsStatement) {
  m_db.runUpdate("insert into t values('a', 1, 0); insert into t values('b', 2, 0);");
  auto stmt = m_db.prepare("select a from t where b >= ? order by b");
  for (int round = 0; round < 2; ++round) {
    stmt.bindInt(1, 2);
    auto q = stmt.runQuery();
    ASSERT_FALSE(q.atEnd());
    EXPECT_EQ(q.textAt(0), "b");
    // The query is finished but the statement is not, so reset and rebinding work in the next
    // round; only stmt.finish ends the statement.
    q.finish();  // leaves the statement to its owner
    stmt.reset();
  }
  EXPECT_NO_THROW(stmt.finish());
  auto e = catchError([&] { stmt.runQuery(); });
  EXPECT_EQ(e.message(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(CppSQLite3Test, MovedStatementLeavesSourceEmpty) {
  auto a = m_db.prepare("select 1");
  CppSQLite3Statement b = std::move(a);
  // The moved-from statement holds nothing, so running it throws; the moved-to one runs.
  EXPECT_THROW(a.runQuery(), CppSQLite3Exception);  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(b.runQuery().intAt(0), 1);
}

TEST_F(CppSQLite3Test, ConstraintFailureInRunUpdateLeavesStatementUsable) {
  m_db.runUpdate("create table u(k TEXT PRIMARY KEY);");
  auto stmt = m_db.prepare("insert into u values(?)");
  stmt.bindText(1, "k");
  stmt.runUpdate();
  // The duplicate key throws SQLITE_CONSTRAINT, and the statement can still be rebound and run
  // afterwards.
  auto e = catchError([&] { stmt.runUpdate(); });
  EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
  stmt.bindText(1, "other");
  EXPECT_EQ(stmt.runUpdate(), 1);
}

TEST(CppSQLite3Encryption, WrongKeyIsRefusedAndFileUntouched) {
  test::Sandbox sandbox;
  auto path = sandbox.path("sub/enc.db").string();
  std::filesystem::create_directories(sandbox.path("sub"));
  {
    CppSQLite3DB db(kKey);
    db.open(path);
    db.runUpdate("create table t(a TEXT); insert into t values('secret-value');");
  }
  auto before = test::readFile(path);
  // Under a key the file holds neither the row's text nor the plain SQLite header.
  EXPECT_EQ(before.find("secret-value"), std::string::npos) << "the file must not hold plain text";
  EXPECT_NE(before.substr(0, 15), "SQLite format 3");
  {
    CppSQLite3DB db("{00000000-0000-0000-0000-000000000000}");
    db.open(path);  // a wrong key only shows at the first read
    auto e = catchError([&] { db.runQuery("select count(*) from sqlite_master"); });
    // A different key fails the first read with SQLITE_NOTADB and leaves the file byte-for-byte as
    // it was.
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
    EXPECT_EQ(e.message().rfind("UNKNOWN_ERROR[26]: ", 0), 0u);
  }
  EXPECT_EQ(test::readFile(path), before);
  CppSQLite3DB db(kKey);
  db.open(path);
  EXPECT_EQ(db.runQuery("select a from t").textAt(0), "secret-value");
  // Each connection waits up to 60000 ms on a locked database before failing.
  EXPECT_EQ(db.busyTimeout(), 60000);
}

// sqlite3_threadsafe reports the library's threading mode; 1 means serialized, where one
// connection may be used from several threads.
TEST(CppSQLite3Build, LibraryIsSerialized) {
  // The two long-lived per-user connections are shared between threads without a lock of ours.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

}  // namespace
}  // namespace kelda
