/*
 * Tests for the batch reads and counters over down_task, run through the TaskDbTest fixture's
 * m_ops, m_db, m_reporter and m_stopWhen. GetPubNumFromDownID and GetPubNumFromDownIDBeforeV0_4_8
 * append pending rows of one download and one status column to a vector of NumberRecord, stopping
 * when the stop predicate says so. The counters, TallyContent and ListMissingDocuments summarise
 * the same rows. Status column names pass through a fixed list before use, and refusals and SQL
 * errors reach the reporter or raise CppSQLite3Exception, depending on the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_db_test_fixture.h"

namespace kelda {
namespace {

using ::testing::UnorderedElementsAre;

// The six status columns, in the order of their type flags 1 to 32.
const char* const kColumns[] = {"bok_abs", "bok_pdf", "bok_xml", "bok_prs", "bok_cit", "bok_fam"};

std::vector<std::string> pidsOf(const std::vector<NumberRecord>& numbers) {
  std::vector<std::string> pids;
  for (const auto& number : numbers) pids.push_back(number.pid);
  return pids;
}

// A pid missing from the batch records a failure and returns an empty record, so the field checks
// after it fail instead of reading past the vector.
NumberRecord recordOf(const std::vector<NumberRecord>& numbers, const std::string& pid) {
  for (const auto& number : numbers) {
    if (number.pid == pid) return number;
  }
  ADD_FAILURE() << pid << " not in the batch";
  return {};
}

class BatchTest : public test::TaskDbTest {
 protected:
  // Twelve rows of d1 whose statuses run 0, 1, 3, 10 in every status column, and two pending rows of d2.
  void SetUp() override {
    TaskDbTest::SetUp();
    store("d1", 12);
    store("d2", 2, "X");
    for (const char* column : kColumns) {
      // Every column gets the same value per row, so each column gives the same counts: remainder
      // 0 maps to 0, 1 to 1, 2 to 3 and 3 to 10, so twelve rows give three rows of each status.
      m_db.runUpdate(std::string("update down_task set ") + column +
                     " = case sum_pages % 4 when 0 then 0 when 1 then 1 when 2 then 3 else 10 end "
                     "where down_id = 'd1';");
    }
  }

  // Stored bibliographic records for d1's rows, with their own dates and database name.
  void storePatents() {
    // The pids pid-N0 to pid-N11 match d1's rows; each record has its own dates and the database
    // name SYXX.
    for (int i = 0; i < 12; ++i) {
      const auto n = std::to_string(i);
      m_db.runUpdate("insert into patent(pid, application_date, publication_date, dbName) values('pid-N" + n +
                     "', 'app-" + n + "', 'pub-" + n + "', 'SYXX');");
    }
  }
};

TEST_F(BatchTest, ReturnsOnlyPendingRowsOfTheDownloadUpToTheLimit) {
  for (const char* column : kColumns) {
    // The preset "kept" entry stays in the result, so the call appends to the vector instead of
    // replacing it.
    std::vector<NumberRecord> numbers{{"kept", "", "", "", "", "X"}};
    ASSERT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, "d1", column)) << column;
    // The pending statuses are 0 and 10: rows 0, 4 and 8 have 0, rows 3, 7 and 11 have 10.
    EXPECT_THAT(pidsOf(numbers),
                UnorderedElementsAre("kept", "pid-N0", "pid-N3", "pid-N4", "pid-N7", "pid-N8", "pid-N11"))
        << column;

    numbers.clear();
    // A limit of 4 cuts the six pending rows down to four.
    ASSERT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 4, "d1", column));
    EXPECT_EQ(numbers.size(), 4u);
  }
  std::vector<NumberRecord> numbers;
  ASSERT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, "d2", "bok_abs"));
  ASSERT_EQ(numbers.size(), 2u);
  // d2's two rows are pending, and every field comes from the stored down_task row.
  const auto first = recordOf(numbers, "pid-X0");
  EXPECT_EQ((std::vector<std::string>{first.pid, first.publication_number, first.application_number,
                                      first.appDate, first.pubDate, first.dbName}),
            (std::vector<std::string>{"pid-X0", "CNX0A", "CNX0", "2020-01-02", "2021-03-04", "FMZL"}));
}

TEST_F(BatchTest, FileBatchesKeepEveryPendingRowAndTakeMissingDatabaseNamesFromStoredRecords) {
  storePatents();
  // pid-N3 and pid-N7 both have status 10, so both stay pending after losing their names.
  m_db.runUpdate("update down_task set dbName = '' where pid in ('pid-N3', 'pid-N7');");  // both status 10
  // A number the service never knew: no database name and no record to take one from.
  m_db.runUpdate("delete from patent where pid = 'pid-N7';");

  for (const char* column : {"bok_xml", "bok_pdf"}) {
    std::vector<NumberRecord> numbers;
    ASSERT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, "d1", column)) << column;
    // Requested-again rows and rows without a record stay in the batch: leaving them out would leave them
    // pending for ever while the step looked finished.
    EXPECT_THAT(pidsOf(numbers),
                UnorderedElementsAre("pid-N0", "pid-N3", "pid-N4", "pid-N7", "pid-N8", "pid-N11"))
        << column;
    // pid-N3 takes its dates and SYXX from its patent record, because its own name is empty.
    const auto older = recordOf(numbers, "pid-N3");
    EXPECT_EQ(older.appDate, "app-3");
    EXPECT_EQ(older.pubDate, "pub-3");
    EXPECT_EQ(older.dbName, "SYXX");
    // pid-N7 has neither a name nor a record, yet it is still in the batch, with an empty name.
    EXPECT_EQ(recordOf(numbers, "pid-N7").dbName, "");
    // The untouched rows pid-N0 and pid-N4 give the same name as each other.
    EXPECT_EQ(recordOf(numbers, "pid-N0").dbName, recordOf(numbers, "pid-N4").dbName);
  }
  // Other contents do not need the database name and keep the plain batch.
  std::vector<NumberRecord> numbers;
  ASSERT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, "d1", "bok_abs"));
  // bok_abs gives the same six pending rows, but pid-N3's emptied name is not filled from its
  // record.
  EXPECT_EQ(numbers.size(), 6u);
  EXPECT_EQ(recordOf(numbers, "pid-N3").dbName, "");
}

// Rows of d1 run 0, 1, 3, 10 by position; one is made failed and one unknown to the service (no pid).
TEST_F(BatchTest, TallyAndMissingDocumentsFollowTheRows) {
  m_db.runUpdate("update down_task set bok_pdf = 2 where pid = 'pid-N0';");
  m_db.runUpdate("update down_task set pid = '' where pid = 'pid-N6';");
  // Worked tally for pdf: 12 rows; 6 with 1 or 3; 3 unavailable (rows 2, 6 and 10 at status 3); 1
  // failed (pid-N0 at 2); 5 still at 0 or 10. For xml nothing failed, so 0 and 6. For prs and fam
  // only the pid-less row 6 counts as missing.
  struct Case {
    int type;
    ContentTally tally;
    std::vector<std::string> missing;
  };
  // A full text the service lacks is not available; a record type's "nothing" is, only for a document the
  // service does not know.
  const Case cases[] = {
      {kContentPdf, {12, 6, 3, 1, 5}, {"CNN0A", "CNN2A", "CNN6A", "CNN10A"}},
      {kContentXml, {12, 6, 3, 0, 6}, {"CNN2A", "CNN6A", "CNN10A"}},
      {kContentPrs, {12, 6, 1, 0, 6}, {"CNN6A"}},
      {kContentFam, {12, 6, 1, 0, 6}, {"CNN6A"}},
  };
  for (const auto& [type, tally, missing] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(m_ops.TallyContent(m_db, "d1", type), tally);
    const auto listed = m_ops.ListMissingDocuments(m_db, "d1", type, 50);
    ASSERT_TRUE(listed);
    std::vector<std::string> numbers;
    for (const auto& document : *listed) numbers.push_back(document.publicationNumber);
    EXPECT_EQ(numbers, missing);
    // Only in the pdf case is the first missing document pid-N0, whose status 2 marks it failed.
    EXPECT_EQ(listed->front().failed, type == kContentPdf);
  }
  // A limit of 2 trims the four missing pdf documents to the first two.
  const auto first = m_ops.ListMissingDocuments(m_db, "d1", kContentPdf, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(m_ops.TallyContent(m_db, "d2", kContentPdf), (ContentTally{2, 0, 0, 0, 2}));
  // An unknown download gives an all-zero tally rather than a false result.
  EXPECT_EQ(m_ops.TallyContent(m_db, "nobody", kContentPdf), (ContentTally{}));
  EXPECT_FALSE(m_ops.TallyContent(m_db, "d1", 0x40));
  // A type outside the six flags, or a mix of two flags, gives a false result.
  EXPECT_FALSE(m_ops.ListMissingDocuments(m_db, "d1", kContentPdf | kContentXml, 50));
}

TEST_F(BatchTest, StoppingWhileReading) {
  storePatents();
  int rows = 0;
  // The predicate turns true on its third call, so two rows are read before the stop.
  m_stopWhen = [&] { return ++rows > 2; };
  std::vector<NumberRecord> numbers;
  // This read counts a stop as success and keeps the two rows it read.
  EXPECT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, "d1", "bok_abs"));
  EXPECT_EQ(numbers.size(), 2u);

  rows = 0;
  numbers.clear();
  // This read returns false on the same stop, yet keeps the two rows it read too.
  EXPECT_FALSE(m_ops.GetPubNumFromDownIDBeforeV0_4_8(m_db, numbers, 50, "d1", "bok_pdf"));
  EXPECT_EQ(numbers.size(), 2u);
}

TEST_F(BatchTest, UnknownColumnsAreRefused) {
  for (const char* column : {"bok_tiff", "BOK_ABS", "bok_abs in (0,1,3,10) or 1=1 --", ""}) {
    SCOPED_TRACE(column);
    std::vector<NumberRecord> numbers{{"kept", "", "", "", "", "X"}};
    EXPECT_FALSE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, "d1", column));
    // A refused column adds nothing to the vector, and CountPendingRows gives 0 instead of
    // failing.
    EXPECT_EQ(numbers.size(), 1u);
    EXPECT_EQ(m_ops.CountPendingRows(m_db, "d1", column), 0);
    EXPECT_FALSE(m_ops.GetPubNumFromDownIDBeforeV0_4_8(m_db, numbers, 50, "d1", column));
  }
  // Four reports for four columns. The first comes from the third call for bok_tiff, so the two
  // calls before it reported nothing for that column.
  ASSERT_EQ(m_reporter.reports.size(), 4u);
  EXPECT_EQ(
      m_reporter.reports[0].text,
      "GetPubNumFromDownIDBeforeV0_4_8 failed,ERR:CPPSQLITE_ERROR[1000]: Unknown status column bok_tiff");
  EXPECT_EQ(m_reporter.reports[0].code, CPPSQLITE_ERROR);
}

TEST_F(BatchTest, JoinFailureIsReported) {
  // Dropping patent makes the bok_xml read fail, so that read depends on the patent table;
  // SQLite's message is passed on in the report.
  m_db.runUpdate("drop table patent;");
  std::vector<NumberRecord> numbers;
  EXPECT_FALSE(m_ops.GetPubNumFromDownIDBeforeV0_4_8(m_db, numbers, 50, "d1", "bok_xml"));
  ASSERT_EQ(m_reporter.reports.size(), 1u);
  EXPECT_EQ(m_reporter.reports[0].text,
            "GetPubNumFromDownIDBeforeV0_4_8 failed,ERR:SQLITE_ERROR[1]: no such table: patent");
}

TEST_F(BatchTest, CountsPendingFinishedAndSelectedRows) {
  struct Case {
    int type;
    const char* column;
  };
  const Case cases[] = {{1, "bok_abs"}, {2, "bok_pdf"},  {4, "bok_xml"},
                        {8, "bok_prs"}, {16, "bok_cit"}, {32, "bok_fam"}};
  for (const auto& [type, column] : cases) {
    SCOPED_TRACE(column);
    // Of d1's twelve rows: 0 and 10 pending, 1 and 3 finished, 1, 3 and 10 selected.
    EXPECT_EQ(m_ops.CountPendingRows(m_db, "d1", column), 6);
    // The finished and selected counters take the type flag where CountPendingRows takes the
    // column name; the three rows each of 1, 3 and 10 give the 9 selected.
    EXPECT_EQ(m_ops.CountFinishedRows(m_db, "d1", type), 6);
    EXPECT_EQ(m_ops.CountSelectedRows(m_db, "d1", type), 9);
    EXPECT_EQ(m_ops.CountPendingRows(m_db, "d2", column), 2);
    EXPECT_EQ(m_ops.CountFinishedRows(m_db, "d2", type), 0);
    EXPECT_EQ(m_ops.CountSelectedRows(m_db, "d2", type), 0);
    EXPECT_EQ(m_ops.CountPendingRows(m_db, "none", column), 0);
  }
}

TEST_F(BatchTest, CountFailures) {
  // For an unknown type, CountFinishedRows quietly gives 0 while CountSelectedRows throws.
  EXPECT_EQ(m_ops.CountFinishedRows(m_db, "d1", 64), 0);
  EXPECT_THROW(m_ops.CountSelectedRows(m_db, "d1", 64), CppSQLite3Exception);
  m_db.runUpdate("drop table down_task;");
  // Without the table, the pending and finished counters give 0 and the selected counter throws;
  // none of the three reports anything.
  EXPECT_EQ(m_ops.CountPendingRows(m_db, "d1", "bok_abs"), 0);
  EXPECT_EQ(m_ops.CountFinishedRows(m_db, "d1", 1), 0);
  EXPECT_THROW(m_ops.CountSelectedRows(m_db, "d1", 1), CppSQLite3Exception);
  EXPECT_TRUE(m_reporter.reports.empty());
}

}  // namespace
}  // namespace kelda
