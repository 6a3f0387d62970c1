/*
 * Checks how download number lists are stored, judged complete, and read back in batches for rows
 * without a pid. PatPubAppNumToDB writes rows into down_task inside a transaction and commits
 * whatever was stored before a stop or a failure. InsertDownIDDes records the expected sum in
 * down_des, and IsDownOKPubNum compares that sum with the stored rows. A second connection opened
 * with the same key is used to see committed rows. GetNumbersWithoutPid takes a per-row callback
 * that means "keep going" when it returns true, the opposite of the fixture's stop signal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "task_db_test_fixture.h"

namespace kelda {
namespace {

using NumberListTest = test::TaskDbTest;

TEST_F(NumberListTest, StoresEveryNumberWithPendingStatuses) {
  store("d1", 3);
  EXPECT_EQ(rowsOf("d1"), 3);
  auto query = m_db.runQuery(
      "select down_id, pid, sysid, application_number, publication_number, appDate, pubDate, sum_pages, "
      "dbName, "
      "bok_abs + bok_tiff + bok_xml + bok_prs + bok_pdf + bok_transfer + bok_exploit + bok_preserve + "
      "bok_fee + "
      "bok_cit + bok_fam + bok_other, xml_path is null and pdf_path is null from down_task where pid = "
      "'pid-N2'");
  ASSERT_FALSE(query.atEnd());
  const std::vector<std::string> expected = {"d1",         "pid-N2",     "sys-N2", "CNN2", "CNN2A",
                                             "2020-01-02", "2021-03-04", "2",      "FMZL", "0"};
  // Columns 0 to 8 come from numbers(): pid-N2 is index 2, so sum_pages is "2". Column 9 sums
  // every status column, so "0" means all statuses start pending.
  for (int i = 0; i < static_cast<int>(expected.size()); ++i) EXPECT_EQ(query.textAt(i), expected[i]) << i;
  // Both file path columns start out null.
  EXPECT_EQ(query.intAt(10), 1);
}

TEST_F(NumberListTest, StoppedHalfWayKeepsTheRowsStoredSoFar) {
  int asked = 0;
  // The first five checks give false and the sixth gives true, so five of the ten numbers are
  // stored.
  m_stopWhen = [&] { return ++asked > 5; };
  std::string error;
  // A stop is not an error: the result is 0 and error stays empty.
  EXPECT_EQ(m_ops.PatPubAppNumToDB(m_db, numbers(10), "d1", error), 0);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(rowsOf("d1"), 5);
  m_stopWhen = nullptr;
  // The transaction was committed: another connection sees the rows.
  CppSQLite3DB other(test::kTaskDbKey);
  other.open(dbPath());
  EXPECT_EQ(other.runScalar("select count(*) from down_task"), 5);
}

TEST_F(NumberListTest, FailureCommitsEarlierRowsAndReturns16) {
  // The trigger aborts only the insert of pid-N3, so pid-N0 to pid-N2 are stored before the
  // failure.
  m_db.runUpdate(
      "create trigger refuse before insert on down_task when new.pid = 'pid-N3' "
      "begin select raise(abort, 'refused number'); end;");
  std::string error;
  EXPECT_EQ(m_ops.PatPubAppNumToDB(m_db, numbers(6), "d1", error), 16);
  EXPECT_EQ(error, "PatPubAppNumToDB failed, error msg:SQLITE_CONSTRAINT[19]: refused number");
  CppSQLite3DB other(test::kTaskDbKey);
  other.open(dbPath());
  // The three rows stored before the failure were committed, not rolled back.
  EXPECT_EQ(other.runScalar("select count(*) from down_task"), 3);
  // No transaction is left open on the connection.
  EXPECT_NO_THROW(m_db.runUpdate("BEGIN TRANSACTION;"));
  m_db.runUpdate("COMMIT TRANSACTION;");
}

TEST_F(NumberListTest, FailureBeforeTheTransactionStillReturns16) {
  // A connection that is not open fails at the first statement, and the commit in the failure path fails too.
  CppSQLite3DB closed(test::kTaskDbKey);
  std::string error;
  EXPECT_EQ(m_ops.PatPubAppNumToDB(closed, numbers(2), "d1", error), 16);
  EXPECT_EQ(error, "PatPubAppNumToDB failed, error msg:CPPSQLITE_ERROR[1000]: Database not open");
}

TEST_F(NumberListTest, InsertDownIDDesReplacesTheRowWithTimeContentAndSum) {
  ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "d1", 7, 120));
  // The second call replaces the first row for d1 instead of adding one, so only content 5 and sum
  // 119 remain.
  ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "d1", 5, 119));
  auto query = m_db.runQuery("select down_content, sum, down_time, downok_time is null from down_des");
  ASSERT_FALSE(query.atEnd());
  EXPECT_EQ(query.intAt(0), 5);
  EXPECT_EQ(query.intAt(1), 119);
  // down_time holds a date and time in the form YYYY-MM-DD hh:mm:ss.
  EXPECT_THAT(query.textAt(2),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(query.intAt(3), 1);
  query.next();
  EXPECT_TRUE(query.atEnd());

  m_db.runUpdate("drop table down_des;");
  // With down_des dropped, the call returns false and sends exactly one report with the SQLite
  // text and code.
  EXPECT_FALSE(m_ops.InsertDownIDDes(m_db, "d2", 1, 1));
  ASSERT_EQ(m_reporter.reports.size(), 1u);
  EXPECT_EQ(m_reporter.reports[0].text,
            "InsertDownIDDes failed,strDownID:d2ERR:SQLITE_ERROR[1]: no such table: down_des");
  EXPECT_EQ(m_reporter.reports[0].code, SQLITE_ERROR);
}

// rows stored, sum recorded (-1: no down_des row) -> result, rows and down_des rows left.
struct CompletenessCase {
  int rows;
  int sum;
  bool complete;
  int rowsLeft;
  int desLeft;
};

TEST_F(NumberListTest, IsDownOKPubNumKeepsOnlyCompleteLists) {
  // The list is complete only when the stored row count equals a positive recorded sum. Any other
  // case deletes d1's rows. The down_des row is deleted too, except when the recorded sum is 0.
  const CompletenessCase cases[] = {
      {120, 120, true, 120, 1},  //
      {120, 119, false, 0, 0},   //
      {120, 121, false, 0, 0},   //
      {120, 0, false, 0, 1},     // a zero sum counts as none; the row itself stays
      {120, -1, false, 0, 0},    //
      {0, 120, false, 0, 0},     //
      {0, 0, false, 0, 1},       //
      {0, -1, false, 0, 0},      //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, sum " << c.sum);
    m_db.runUpdate("delete from down_task; delete from down_des;");
    store("d1", c.rows);
    // The "other" download must keep its 2 rows and its down_des row in every case.
    store("other", 2, "O");
    if (c.sum >= 0) {
      ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "d1", 1, c.sum));
    }
    ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "other", 1, 2));
    EXPECT_EQ(m_ops.IsDownOKPubNum(m_db, "d1"), c.complete);
    EXPECT_EQ(rowsOf("d1"), c.rowsLeft);
    EXPECT_EQ(rowsOf("d1", "down_des"), c.desLeft);
    EXPECT_EQ(rowsOf("other"), 2);
    EXPECT_EQ(rowsOf("other", "down_des"), 1);
  }
  EXPECT_TRUE(m_reporter.reports.empty());
}

TEST_F(NumberListTest, CompleteListMakesEveryFailedStatusInTheFilePendingAgain) {
  store("d1", 120);
  store("other", 3, "O");
  ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "d1", 63, 120));
  const char* columns[] = {"bok_abs",     "bok_tiff",     "bok_xml", "bok_prs",   "bok_pdf", "bok_transfer",
                           "bok_exploit", "bok_preserve", "bok_fee", "bok_other", "bok_cit", "bok_fam"};
  for (const char* column : columns) {
    // Every third row failed, every fifth was fetched, every seventh had nothing to fetch.
    m_db.runUpdate(std::string("update down_task set ") + column +
                   " = case when sum_pages % 3 = 0 then 2 "
                   "when sum_pages % 5 = 0 then 1 when sum_pages % 7 = 0 then 3 else 0 end;");
  }
  // Multiples of 5 not divisible by 3: 24 multiples of 5 minus the 8 multiples of 15 gives 16 rows
  // at 1.
  const int doneBefore = scalar("select count(*) from down_task where bok_abs = 1");
  ASSERT_TRUE(m_ops.IsDownOKPubNum(m_db, "d1"));
  for (const char* column : columns) {
    // No row is left at 2 in any column, and the rows at 1 keep their value.
    EXPECT_EQ(scalar(std::string("select count(*) from down_task where ") + column + " = 2"), 0) << column;
    EXPECT_EQ(scalar(std::string("select count(*) from down_task where ") + column + " = 1"), doneBefore)
        << column;
  }
}

TEST_F(NumberListTest, IsDownOKPubNumFailureIsReported) {
  m_db.runUpdate("drop table down_des;");
  store("d1", 1);
  EXPECT_FALSE(m_ops.IsDownOKPubNum(m_db, "d1"));
  ASSERT_EQ(m_reporter.reports.size(), 1u);
  EXPECT_EQ(m_reporter.reports[0].text, "IsDownOKPubNum failed,ERR:SQLITE_ERROR[1]: no such table: down_des");
}

TEST_F(NumberListTest, ClearNumsOnEmptyPidRemovesUnresolvedRowsOnly) {
  std::vector<StoredNumber> list = numbers(4);
  // Clearing the pid of entries 1 and 3 leaves two resolved rows, which must survive
  // ClearNumsOnEmptyPid.
  list[1].pid.clear();
  list[3].pid.clear();
  std::string error;
  ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, list, "d1", error), 0);
  EXPECT_TRUE(m_ops.ClearNumsOnEmptyPid(m_db));
  EXPECT_EQ(scalar("select count(*) from down_task"), 2);
  EXPECT_EQ(scalar("select count(*) from down_task where pid = ''"), 0);
}

class NumbersWithoutPidTest : public test::TaskDbTest {
 protected:
  void storeUnresolved(int count, const std::string& prefix = "N") {
    auto list = numbers(count, prefix);
    for (auto& number : list) number.pid.clear();
    std::string error;
    ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, list, "d1", error), 0) << error;
  }
  // Each number in an expression is wrapped in two single quotes, so half the quote count is the
  // number of numbers.
  static std::size_t quotedCount(const std::string& expression) {
    return static_cast<std::size_t>(std::count(expression.begin(), expression.end(), '\'')) / 2;
  }
};

TEST_F(NumbersWithoutPidTest, BatchesCloseAt1001Numbers) {
  storeUnresolved(2500);
  // Rows stored with a pid must not appear in any batch.
  store("d1", 5, "R");  // resolved rows are not read
  std::vector<std::string> batches;
  ASSERT_TRUE(m_ops.GetNumbersWithoutPid(
      m_db, 6, [] { return true; }, batches));
  // The 2500 unresolved numbers split into batches of 1001, 1001 and 498.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(quotedCount(batches[0]), 1001u);
  EXPECT_EQ(quotedCount(batches[1]), 1001u);
  EXPECT_EQ(quotedCount(batches[2]), 498u);
  EXPECT_EQ(batches[0].rfind(" 公开（公告）号=('CNN0A','CNN1A',", 0), 0u);
  // CNN1001A is index 1001, the first number of the second batch.
  EXPECT_NE(batches[1].find("'CNN1001A'"), std::string::npos);
  EXPECT_THAT(batches[2], ::testing::EndsWith(",'CNN2499A')"));
}

TEST_F(NumbersWithoutPidTest, ExpressionTextPerDownloadType) {
  storeUnresolved(2);
  // Type 6 lists publication numbers (the A-suffixed ones) and type 7 lists application numbers.
  const std::pair<int, std::string> cases[] = {
      {6, " 公开（公告）号=('CNN0A','CNN1A')"},
      {7, " 申请号=('CNN0','CNN1')"},
  };
  for (const auto& [type, expected] : cases) {
    std::vector<std::string> batches;
    // A null callback is accepted and reads every row without a check.
    ASSERT_TRUE(m_ops.GetNumbersWithoutPid(m_db, type, nullptr, batches)) << type;
    EXPECT_EQ(batches, std::vector<std::string>{expected}) << type;
  }
  std::vector<std::string> batches{"kept"};
  // Any other type fails and leaves the caller's vector as it was.
  EXPECT_FALSE(m_ops.GetNumbersWithoutPid(m_db, 1, nullptr, batches));
  EXPECT_EQ(batches, std::vector<std::string>{"kept"});
}

TEST_F(NumbersWithoutPidTest, NumbersWithAQuoteAreLeftOut) {
  // The second number contains quotes, so it is left out of the expression instead of being quoted
  // into it.
  std::vector<StoredNumber> list = {{"", "", "CN1", "CN1A", "", "", "", 0},
                                    {"", "", "CN2", "CN2A') or ('1'='1", "", "", "", 0},
                                    {"", "", "CN3", "CN3A", "", "", "", 0}};
  std::string error;
  ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, list, "d1", error), 0);
  std::vector<std::string> batches;
  ASSERT_TRUE(m_ops.GetNumbersWithoutPid(m_db, 6, nullptr, batches));
  EXPECT_EQ(batches, std::vector<std::string>{" 公开（公告）号=('CN1A','CN3A')"});
}

TEST_F(NumbersWithoutPidTest, StoppingDropsTheOpenBatchAndKeepsClosedOnes) {
  storeUnresolved(1500);
  int rows = 0;
  std::vector<std::string> batches;
  EXPECT_FALSE(m_ops.GetNumbersWithoutPid(
      m_db, 7, [&] { return ++rows <= 1200; }, batches));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(quotedCount(batches[0]), 1001u);
}

}  // namespace
}  // namespace kelda
