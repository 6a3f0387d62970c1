#include "storage/task_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/cpp_sqlite3.h"
#include "support/sandbox.h"
#include "task_db_test_fixture.h"

namespace kelda {
namespace {

using test::kTaskDbKey;

std::vector<std::string> columnsOf(CppSQLite3DB& db, const std::string& table) {
  std::vector<std::string> names;
  auto query = db.runQuery("PRAGMA table_info(" + table + ")");
  for (; !query.atEnd(); query.next()) names.push_back(query.textAt(query.columnIndex("name")));
  return names;
}

std::vector<std::string> schemaObjects(CppSQLite3DB& db) {
  std::vector<std::string> objects;
  // Internal sqlite_ objects are left out, and sorting by the joined "type name" text makes the
  // list independent of creation order.
  auto query =
      db.runQuery("select type || ' ' || name from sqlite_master where name not like 'sqlite_%' order by 1");
  for (; !query.atEnd(); query.next()) objects.push_back(query.textAt(0));
  return objects;
}

// Including the sql text means any changed column, index or trigger definition shows up as a
// difference, not just added or dropped names.
std::string schemaText(CppSQLite3DB& db) {
  std::string text;
  auto query = db.runQuery("select type, name, sql from sqlite_master order by name");
  for (; !query.atEnd(); query.next())
    text += query.textAt(0) + "|" + query.textAt(1) + "|" + query.textAt(2) + "\n";
  return text;
}

TEST(OpenTopicDB, CreatesMissingFoldersTablesAndIndexes) {
  test::Sandbox sandbox;
  test::RecordingReporter reporter;
  // Three missing folders in a row, all of which the open must create.
  const auto path = sandbox.path("a/b/c/task.pt");
  CppSQLite3DB db(kTaskDbKey);
  ASSERT_TRUE(OpenTopicDB(path.string(), db, reporter));
  EXPECT_TRUE(std::filesystem::exists(path));
  // Nine indexes, eight tables and one trigger, listed in the order the query sorts them.
  EXPECT_EQ(
      schemaObjects(db),
      (std::vector<std::string>{
          "index idxDownTaskDownIdPid", "index idxDownTaskDownId_bok_abs", "index idxDownTaskDownId_bok_cit",
          "index idxDownTaskDownId_bok_fam", "index idxDownTaskDownId_bok_pdf",
          "index idxDownTaskDownId_bok_prs", "index idxDownTaskDownId_bok_xml", "index idxPatentPid",
          "index idxPatentPrsAppId", "table down_des", "table down_task", "table patent", "table patent_prs",
          "table patent_text_changes", "table task_change_stamp", "table task_summary",
          "table task_summary_anchor", "trigger trgPatentTextChanged"}));
  // The browse reads by these lists: the tables must have exactly their columns.
  EXPECT_EQ(columnsOf(db, "down_task"),
            std::vector<std::string>(kDownTaskColumnNames.begin(), kDownTaskColumnNames.end()));
  EXPECT_EQ(columnsOf(db, "patent"),
            std::vector<std::string>(kPatentColumnNames.begin(), kPatentColumnNames.end()));
  EXPECT_EQ(columnsOf(db, "patent_prs"),
            (std::vector<std::string>{"prs_id", "app_id", "code_expl", "prs_code", "prs_pubdate",
                                      "prs_appnum", "pid"}));
  EXPECT_TRUE(reporter.reports.empty());

  // The sort indexes come when a download has stored its records, and only once.
  const auto missing = MissingBrowseIndexes(db);
  // Twenty browse indexes are absent on a fresh file. After two creations exactly twenty exist, so
  // the second call adds nothing and still returns true.
  EXPECT_EQ(missing.size(), 20u);
  EXPECT_TRUE(CreateBrowseIndexes(db));
  EXPECT_TRUE(CreateBrowseIndexes(db));
  EXPECT_EQ(db.runScalar("select count(*) from sqlite_master where type = 'index' and (name like "
                         "'idxPatentBrowse%' or name = "
                         "'idxDownTaskOverview')"),
            20);
  EXPECT_TRUE(MissingBrowseIndexes(db).empty());
  // A stop before the first leaves the file as it was.
  test::Sandbox other;
  CppSQLite3DB stopped(kTaskDbKey);
  // A second sandbox gives a fresh file, since db already holds all twenty indexes.
  ASSERT_TRUE(OpenTopicDB(other.path("task.pt").string(), stopped, reporter));
  EXPECT_FALSE(CreateBrowseIndexes(stopped, [] { return true; }));
  // The missing list equals the fresh file's list, so the refused call made no index at all.
  EXPECT_EQ(MissingBrowseIndexes(stopped), missing);
}

TEST(OpenTopicDB, PendingBatchesAreFoundThroughTheStatusIndex) {
  // Without it every batch walks past all documents finished before it.
  test::Sandbox sandbox;
  test::RecordingReporter reporter;
  CppSQLite3DB db(kTaskDbKey);
  ASSERT_TRUE(OpenTopicDB(sandbox.path("task.pt").string(), db, reporter));
  for (const char* column : {"bok_abs", "bok_pdf", "bok_xml", "bok_prs", "bok_cit", "bok_fam"}) {
    // Each query is shaped like a batch read: the pending statuses 0 and 10, one download and a
    // limit.
    auto plan = db.runQuery(std::string("explain query plan select pid from down_task where ") + column +
                            " in (0, 10) and down_id='x' limit 50");
    std::string detail;
    // The fourth column of an EXPLAIN QUERY PLAN row is the detail text, which names the index a
    // step uses; the rows are joined before searching.
    for (; !plan.atEnd(); plan.next()) detail += plan.textAt(3);
    EXPECT_NE(detail.find(std::string("idxDownTaskDownId_") + column), std::string::npos) << detail;
  }
}

TEST(OpenTopicDB, FailureIsReportedWithPathAndCode) {
  test::Sandbox sandbox;
  const auto path = sandbox.path("task.pt").string();
  {
    CppSQLite3DB db(kTaskDbKey);
    test::RecordingReporter reporter;
    // The first open, with the right key, creates the file; leaving the scope closes it before the
    // second key tries.
    ASSERT_TRUE(OpenTopicDB(path, db, reporter));
  }
  // Another key cannot read the file: the first create statement fails.
  test::RecordingReporter reporter;
  CppSQLite3DB other("another key");
  EXPECT_FALSE(OpenTopicDB(path, other, reporter));
  ASSERT_EQ(reporter.reports.size(), 1u);
  // rfind at position 0 is a prefix test, so SQLite's own message after the code is not pinned;
  // the path is followed directly by "ERR:" with no separator.
  EXPECT_EQ(
      reporter.reports[0].text.rfind("OpenTopicDB failed,sqlitepath:" + path + "ERR:UNKNOWN_ERROR[26]: ", 0),
      0u)
      << reporter.reports[0].text;
  EXPECT_EQ(reporter.reports[0].code, SQLITE_NOTADB);

  // A folder that cannot be made (its parent is a file) ends in the open's failure.
  test::writeFile(sandbox.path("plain"), "x");
  CppSQLite3DB db(kTaskDbKey);
  // The parent "plain" is a regular file; the reporter is reused, so one more report brings the
  // count to two.
  EXPECT_FALSE(OpenTopicDB(sandbox.path("plain/sub/task.pt").string(), db, reporter));
  EXPECT_EQ(reporter.reports.size(), 2u);
}

// An old file, written here as earlier versions wrote it: down_task without some of the later columns,
// patent_prs without pid and without its index.
struct OldLayout {
  const char* name;
  // Pasted raw into a create table statement.
  const char* downTaskColumns;
  // Columns the open must append, in the order they must follow the old ones.
  std::vector<std::string> added;
};

// The two layouts differ in whether bok_cit and bok_fam already exist.
const OldLayout kOldLayouts[] = {
    {"before citations and dates",
     "down_id varchar(100), pid varchar(100), sysid TEXT, application_number TEXT, publication_number TEXT, "
     "bok_abs INTEGER, bok_tiff INTEGER, bok_xml INTEGER, bok_prs INTEGER, bok_pdf INTEGER, bok_transfer "
     "INTEGER, "
     "bok_exploit INTEGER, bok_preserve INTEGER, bok_fee INTEGER, bok_other INTEGER, xml_path TEXT, pdf_path "
     "TEXT, "
     "sum_pages INTEGER",
     {"bok_cit", "bok_fam", "dbName", "appDate", "pubDate"}},
    {"with citations, before dates",
     "down_id varchar(100), pid varchar(100), sysid TEXT, application_number TEXT, publication_number TEXT, "
     "bok_abs INTEGER, bok_tiff INTEGER, bok_xml INTEGER, bok_prs INTEGER, bok_pdf INTEGER, bok_transfer "
     "INTEGER, "
     "bok_exploit INTEGER, bok_preserve INTEGER, bok_fee INTEGER, bok_other INTEGER, bok_cit INTEGER, "
     "bok_fam INTEGER, xml_path TEXT, pdf_path TEXT, sum_pages INTEGER",
     {"dbName", "appDate", "pubDate"}},
};

TEST(OpenTopicDB, OldFilesGainExactlyTheMissingColumnsAndKeepTheirRows) {
  for (const auto& layout : kOldLayouts) {
    SCOPED_TRACE(layout.name);
    test::Sandbox sandbox;
    const auto path = sandbox.path("old.pt").string();
    std::vector<std::string> oldColumns;
    {
      CppSQLite3DB db(kTaskDbKey);
      // The file is written directly, without OpenTopicDB, so no upgrade runs; the same key lets
      // the later open read it.
      db.open(path);
      db.runUpdate(std::string("create table down_task(") + layout.downTaskColumns + ");");
      db.runUpdate(
          "create table patent_prs(prs_id TEXT PRIMARY KEY, app_id TEXT, code_expl TEXT, prs_code TEXT, "
          "prs_pubdate TEXT, prs_appnum TEXT);");
      // One row with a finished status and a pdf path and one pending row, so the check after the
      // upgrade can see that values survive.
      db.runUpdate(
          "insert into down_task(down_id, pid, publication_number, bok_abs, pdf_path) values('d1', 'p1', "
          "'CN1A', 1, "
          "'/x/CN1A.PDF');");
      db.runUpdate(
          "insert into down_task(down_id, pid, publication_number, bok_abs) values('d1', 'p2', 'CN2A', 0);");
      db.runUpdate("insert into patent_prs values('e1', 'a1', 'granted', 'G', '2020-01-01', 'CN1');");
      oldColumns = columnsOf(db, "down_task");
    }

    test::RecordingReporter reporter;
    CppSQLite3DB db(kTaskDbKey);
    ASSERT_TRUE(OpenTopicDB(path, db, reporter));
    EXPECT_TRUE(reporter.reports.empty());
    auto expected = oldColumns;
    expected.insert(expected.end(), layout.added.begin(), layout.added.end());
    // New columns go after the existing ones in the listed order; nothing is dropped or moved.
    EXPECT_EQ(columnsOf(db, "down_task"), expected);
    EXPECT_EQ(columnsOf(db, "patent_prs").back(), "pid");
    EXPECT_EQ(db.runScalar("select count(*) from sqlite_master where name = 'idxPatentPrsAppId'"), 1);

    EXPECT_EQ(db.runScalar("select count(*) from down_task"), 2);
    EXPECT_EQ(db.runScalar("select count(*) from down_task where pid = 'p1' and bok_abs = 1 and "
                           "pdf_path = '/x/CN1A.PDF'"),
              1);
    for (const auto& column : layout.added) {
      // Each added column is null in both old rows: no default value is written.
      EXPECT_EQ(db.runScalar("select count(*) from down_task where " + column + " is null"), 2) << column;
    }
    EXPECT_EQ(db.runScalar("select count(*) from patent_prs where prs_id = 'e1' and pid is null"), 1);

    // Opening again finds nothing to do.
    const auto before = schemaText(db);
    db.close();
    // The same object is reopened after close; the full schema text must match byte for byte.
    ASSERT_TRUE(OpenTopicDB(path, db, reporter));
    EXPECT_EQ(schemaText(db), before);
    EXPECT_EQ(db.runScalar("select count(*) from down_task"), 2);
    EXPECT_TRUE(reporter.reports.empty());
  }
}

TEST(OpenTopicDB, FailedUpgradeIsReportedAndTheOpenStillSucceeds) {
  test::Sandbox sandbox;
  const auto path = sandbox.path("old.pt").string();
  {
    CppSQLite3DB db(kTaskDbKey);
    db.open(path);
    // Names compare exactly, so "DBNAME" does not count as dbName, but SQLite refuses the second column.
    db.runUpdate("create table down_task(down_id varchar(100), pid varchar(100), DBNAME TEXT);");
  }
  test::RecordingReporter reporter;
  CppSQLite3DB db(kTaskDbKey);
  // The open still returns true, with a single report for the failed upgrade.
  ASSERT_TRUE(OpenTopicDB(path, db, reporter));
  ASSERT_EQ(reporter.reports.size(), 1u);
  EXPECT_EQ(reporter.reports[0].text.rfind("AutoUpdatePatentTBDownTask failed,ERR:SQLITE_ERROR[1]: ", 0), 0u)
      << reporter.reports[0].text;
  EXPECT_EQ(reporter.reports[0].code, SQLITE_ERROR);
  // bok_cit and bok_fam were added before dbName, but appDate and pubDate, which come after it,
  // are missing: the column additions stop at the first failure.
  EXPECT_EQ(columnsOf(db, "down_task"),
            (std::vector<std::string>{"down_id", "pid", "DBNAME", "bok_cit", "bok_fam"}));
}

TEST(OpenTopicDB, FileOpensInTheSqlcipherShellOnlyWithTheKey) {
  test::Sandbox sandbox;
  const auto path = sandbox.path("task.pt").string();
  {
    test::RecordingReporter reporter;
    CppSQLite3DB db(kTaskDbKey);
    ASSERT_TRUE(OpenTopicDB(path, db, reporter));
    db.runUpdate("insert into down_task(down_id, pid) values('d1', 'p1');");
  }
  const auto withKey = test::runProcess(
      {KELDA_SQLCIPHER_SHELL, path}, "PRAGMA key = '" + kTaskDbKey + "';\nselect count(*) from down_task;\n");
  EXPECT_EQ(withKey.exitCode, 0) << withKey.err;
  EXPECT_EQ(withKey.out, "1\n");

  // Without the key the file cannot be read, and the shell reports "not a database".
  const auto withoutKey =
      test::runProcess({KELDA_SQLCIPHER_SHELL, path}, "select count(*) from down_task;\n");
  EXPECT_NE(withoutKey.out, "1\n");
  EXPECT_NE(withoutKey.err.find("not a database"), std::string::npos) << withoutKey.err;
}

TEST(StatusColumns, OnlyTheSixContentTypesHaveColumns) {
  // The six types are the single bits 1 to 32, each naming one status column.
  const std::pair<int, const char*> known[] = {{1, "bok_abs"}, {2, "bok_pdf"},  {4, "bok_xml"},
                                               {8, "bok_prs"}, {16, "bok_cit"}, {32, "bok_fam"}};
  for (const auto& [type, column] : known) {
    EXPECT_EQ(StatusColumnOfType(type), column);
    EXPECT_EQ(KnownStatusColumn(column), column);
  }
  // 0 has no bit, 3 has two, 64 and 0x10000 lie above the six and -1 sets every bit, so none maps
  // to a column.
  for (int type : {0, 3, 64, 0x10000, -1}) EXPECT_FALSE(StatusColumnOfType(type)) << type;
  // Matching is exact: another bok column, upper case, a trailing space, SQL text and the empty
  // string are all refused.
  for (const char* column : {"bok_tiff", "BOK_ABS", "bok_abs ", "bok_abs=1 or 1", ""})
    EXPECT_FALSE(KnownStatusColumn(column)) << column;
}

}  // namespace
}  // namespace kelda
