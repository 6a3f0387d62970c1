/*
 * Tests for the calls that store fetched content in the task database: bibliographic records,
 * citations and families, legal status events, and file paths, each paired with setting one status
 * column on one download's row. The fixture stores the same three documents under d1 and d2, so
 * each test can show that only the named download's row changes. Failures are checked in two
 * forms: a report through m_reporter, and, for the legal status calls, the text left in an error
 * string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_db_test_fixture.h"

namespace kelda {
namespace {

class ContentTest : public test::TaskDbTest {
 protected:
  void SetUp() override {
    TaskDbTest::SetUp();
    // Three rows, pid-N0 to pid-N2.
    store("d1", 3);
    store("d2", 3);  // the same documents under another download
  }

  std::string text(const std::string& sql) {
    auto query = m_db.runQuery(sql);
    // "<no row>" marks an absent row, so it can be told apart from a row holding empty text.
    return query.atEnd() ? "<no row>" : query.textAt(0);
  }

  static BibliographicRecord record(const std::string& pid) {
    BibliographicRecord r;
    r.pid = pid;
    r.application_number = "CN1";
    r.publication_number = "CN1A";
    // The apostrophe and double quotes show that text reaches the database unchanged.
    r.title = "It's a \"title\"";
    r.ipc = {"A01B1/00", "A01B3/00"};
    r.applicant = {"One"};
    r.relevance = "0.9";
    // The empty middle element checks that list joining keeps empty entries.
    r.eupIpc = {"x", "", "z"};
    r.dbName = "FMZL";
    return r;
  }
};

TEST_F(ContentTest, BibliographicRecordIsStoredAndOnlyItsRowMarkedDone) {
  EXPECT_TRUE(m_ops.UpdateOneAbsToDB(m_db, record("pid-N1"), "d1", "pid-N1"));
  // List fields are joined with ';' in their given order.
  EXPECT_EQ(text("select ipc from patent where pid = 'pid-N1'"), "A01B1/00;A01B3/00");
  EXPECT_EQ(text("select applicant from patent where pid = 'pid-N1'"), "One");
  // An unset list is stored as empty text, not left null.
  EXPECT_EQ(text("select inventor from patent where pid = 'pid-N1'"), "");
  EXPECT_EQ(text("select eupIpc from patent where pid = 'pid-N1'"), "x;;z");
  EXPECT_EQ(text("select title from patent where pid = 'pid-N1'"), "It's a \"title\"");
  // relevance is set on the record, yet the stored column stays empty.
  EXPECT_EQ(text("select relevance from patent where pid = 'pid-N1'"), "");
  EXPECT_EQ(text("select dbName from patent where pid = 'pid-N1'"), "FMZL");
  // Only one row in the whole table is marked, so d2's row for the same pid is untouched.
  EXPECT_EQ(scalar("select count(*) from down_task where bok_abs = 1"), 1);
  EXPECT_EQ(scalar("select count(*) from down_task where bok_abs = 1 and down_id = 'd1' and pid = 'pid-N1'"),
            1);

  // Storing again replaces the record; a row of no download is not "exactly one".
  auto changed = record("pid-N1");
  changed.title = "second";
  EXPECT_TRUE(m_ops.UpdateOneAbsToDB(m_db, changed, "d1", "pid-N1"));
  // A second store replaces the record, leaving one row in patent.
  EXPECT_EQ(scalar("select count(*) from patent"), 1);
  EXPECT_EQ(text("select title from patent"), "second");
  // pid-none has no down_task row, so no row is marked and the call returns false, still without a
  // report.
  EXPECT_FALSE(m_ops.UpdateOneAbsToDB(m_db, record("pid-none"), "d1", "pid-none"));
  EXPECT_TRUE(m_reporter.reports.empty());
}

TEST_F(ContentTest, DocumentWithoutRecordFailsFourContentsAtOnce) {
  EXPECT_TRUE(m_ops.UpdateOneAbsFailedToDB(m_db, "d1", "pid-N0"));
  // Status 3 goes to the abstract, xml, pdf and legal status columns, while citations and families
  // stay at 0.
  EXPECT_EQ(scalar("select count(*) from down_task where bok_abs = 3 and bok_xml = 3 and bok_pdf = 3 and "
                   "bok_prs = 3 and bok_cit = 0 and bok_fam = 0"),
            1);
}

TEST_F(ContentTest, CitationsAndFamilies) {
  // Storing pid-N0's record first means the first two cases update an existing patent row.
  m_ops.UpdateOneAbsToDB(m_db, record("pid-N0"), "d1", "pid-N0");
  struct Case {
    const char* name;
    std::vector<std::string> list;
    const char* pid;
    int type;
    bool result;
    int status;          // of the down_task row afterwards
    const char* stored;  // patent column afterwards, "<no row>" without a record
  };
  // Type 16 writes citePubNo and bok_cit, type 32 familyNo and bok_fam; a stored list sets status
  // 1, an empty one sets 3 and writes no patent row.
  const Case cases[] = {
      {"citations stored", {"CN9A", "US1B"}, "pid-N0", 16, true, 1, "CN9A;US1B"},
      {"family stored", {"CN8A"}, "pid-N0", 32, true, 1, "CN8A"},
      // A task without bibliographic data still keeps what it fetched: the document's row is made for it.
      {"no record yet", {"CN9A"}, "pid-N1", 16, true, 1, "CN9A"},
      {"nothing to store", {}, "pid-N2", 32, true, 3, "<no row>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string column = c.type == 16 ? "citePubNo" : "familyNo";
    const std::string status = c.type == 16 ? "bok_cit" : "bok_fam";
    EXPECT_EQ(m_ops.UpdateOneCitFamToDB(m_db, c.list, "d1", c.pid, c.type), c.result);
    EXPECT_EQ(scalar("select " + status + " from down_task where down_id = 'd1' and pid = '" + c.pid + "'"),
              c.status);
    // d2's row for the same pid stays at 0 in every case.
    EXPECT_EQ(scalar("select " + status + " from down_task where down_id = 'd2' and pid = '" + c.pid + "'"),
              0);
    EXPECT_EQ(text("select " + column + " from patent where pid = '" + c.pid + "'"), c.stored);
  }
  // An empty list leaves a stored record as it is.
  EXPECT_TRUE(m_ops.UpdateOneCitFamToDB(m_db, {}, "d1", "pid-N0", 16));
  EXPECT_EQ(text("select citePubNo from patent where pid = 'pid-N0'"), "CN9A;US1B");
  EXPECT_EQ(scalar("select bok_cit from down_task where down_id = 'd1' and pid = 'pid-N0'"), 3);

  EXPECT_FALSE(m_ops.UpdateOneCitFamToDB(m_db, {"CN9A"}, "d1", "pid-unknown", 16));
  // Every type other than 16 or 32 is refused, including 48, which sets both bits.
  for (int type : {1, 2, 4, 8, 48})
    EXPECT_FALSE(m_ops.UpdateOneCitFamToDB(m_db, {"CN9A"}, "d1", "pid-N0", type));
  // Five reports, and the first is for type 1, so the unknown pid made none.
  ASSERT_EQ(m_reporter.reports.size(), 5u);
  EXPECT_EQ(m_reporter.reports[0].text,
            "UpdateOneCitFamToDB failed,ERR:CPPSQLITE_ERROR[1000]: Unknown content type 1");
}

TEST_F(ContentTest, LegalStatusEventsAndStatuses) {
  LegalStatusRecord prs{"pid-N1",
                        {{"e1", "a1", "granted", "G", "2020-01-01", "CN1"},
                         {"e2", "a1", "it's lapsed", "L", "2021-01-01", "CN1"}}};
  std::string error;
  ASSERT_TRUE(m_ops.UpdateInsertPrsToDB(m_db, prs, error));
  ASSERT_TRUE(m_ops.UpdateInsertPrsToDB(m_db, prs, error));  // replaced, not doubled
  // Two events for the one pid after two inserts, so events are replaced, not doubled.
  EXPECT_EQ(scalar("select count(*) from patent_prs where pid = 'pid-N1' and app_id = 'a1'"), 2);
  EXPECT_EQ(text("select code_expl from patent_prs where prs_id = 'e2'"), "it's lapsed");

  ASSERT_TRUE(m_ops.UpdatePrsStatusToDB(m_db, "d1", prs, 1, error));
  EXPECT_EQ(scalar("select bok_prs from down_task where down_id = 'd1' and pid = 'pid-N1'"), 1);
  const std::vector<NumberRecord> batch = {{"pid-N0", "", "", "", "", ""}, {"pid-N2", "", "", "", "", ""}};
  ASSERT_TRUE(m_ops.UpdatePrsStatusToDBVec(m_db, "d1", batch, 3, error));
  // Ordered by pid, the rows are N0, N1 and N2: the batch set N0 and N2 to 3, and N1 keeps the 1
  // set above.
  EXPECT_EQ(text("select group_concat(bok_prs, ',') from (select bok_prs from down_task where down_id = 'd1' "
                 "order by pid)"),
            "3,1,3");
  EXPECT_EQ(scalar("select count(*) from down_task where down_id = 'd2' and bok_prs <> 0"), 0);
  // Successful calls leave the error string untouched.
  EXPECT_TRUE(error.empty());

  m_db.runUpdate("drop table patent_prs;");
  EXPECT_FALSE(m_ops.UpdateInsertPrsToDB(m_db, prs, error));
  // The error string gets SQLite's message alone, while the report adds the function's prefix.
  EXPECT_EQ(error, "SQLITE_ERROR[1]: no such table: patent_prs");
  ASSERT_EQ(m_reporter.reports.size(), 1u);
  EXPECT_EQ(m_reporter.reports[0].text,
            "UpdateInsertPrsToDB failed,ERR:SQLITE_ERROR[1]: no such table: patent_prs");

  m_db.runUpdate("drop table down_task;");
  EXPECT_FALSE(m_ops.UpdatePrsStatusToDB(m_db, "d1", prs, 1, error));
  // The status writers put their prefix into the error string and make no report, so the count
  // stays at one.
  EXPECT_EQ(error, "UpdatePrsStatusToDB failed, errMsg: SQLITE_ERROR[1]: no such table: down_task");
  EXPECT_FALSE(m_ops.UpdatePrsStatusToDBVec(m_db, "d1", batch, 1, error));
  EXPECT_EQ(error, "UpdatePrsStatusToDBVec failed, errMsg: SQLITE_ERROR[1]: no such table: down_task");
  EXPECT_EQ(m_reporter.reports.size(), 1u);
}

TEST_F(ContentTest, FilePathsAndStatuses) {
  const NumberRecord doc{"pid-N2", "CNN2A", "CNN2", "", "", "FMZL"};
  // Both writers target d1's pid-N2 row, each setting its own path and status columns.
  ASSERT_TRUE(m_ops.UpdateOneXMLStatusToDB(m_db, "d1", doc, "/data/XML/FMZL/CNN2/CNN2A.XML", 1));
  ASSERT_TRUE(m_ops.UpdateOnePDFToDB(m_db, "d1", doc, "/data/PDF/FMZL/CNN2/CNN2A.PDF", 3));
  EXPECT_EQ(text("select xml_path || '|' || bok_xml || '|' || pdf_path || '|' || bok_pdf from down_task "
                 "where down_id = 'd1' and pid = 'pid-N2'"),
            "/data/XML/FMZL/CNN2/CNN2A.XML|1|/data/PDF/FMZL/CNN2/CNN2A.PDF|3");
  // Only that one row holds any path.
  EXPECT_EQ(scalar("select count(*) from down_task where xml_path is not null or pdf_path is not null"), 1);

  m_db.runUpdate("drop table down_task;");
  EXPECT_FALSE(m_ops.UpdateOneXMLStatusToDB(m_db, "d1", doc, "x", 1));
  EXPECT_FALSE(m_ops.UpdateOnePDFToDB(m_db, "d1", doc, "x", 1));
  ASSERT_EQ(m_reporter.reports.size(), 2u);
  EXPECT_EQ(m_reporter.reports[0].text,
            "UpdateOneXMLStatusToDB failed,[pid]:pid-N2,err:SQLITE_ERROR[1]: no such table: down_task");
  EXPECT_EQ(
      m_reporter.reports[1].text,
      "UpdateOnePDFToDB failed,[PublicationNumber]:pid-N2ERR:SQLITE_ERROR[1]: no such table: down_task");
}

TEST_F(ContentTest, StoreFailuresAreReported) {
  m_db.runUpdate("drop table patent;");
  EXPECT_FALSE(m_ops.UpdateOneAbsToDB(m_db, record("pid-N0"), "d1", "pid-N0"));
  EXPECT_FALSE(m_ops.UpdateOneCitFamToDB(m_db, {"CN1A"}, "d1", "pid-N0", 16));
  m_db.runUpdate("drop table down_task;");
  EXPECT_FALSE(m_ops.UpdateOneAbsFailedToDB(m_db, "d1", "pid-N0"));
  // Three reports, one per failed call, in call order.
  ASSERT_EQ(m_reporter.reports.size(), 3u);
  EXPECT_EQ(m_reporter.reports[0].text, "UpdateOneAbsToDB failed,ERR:SQLITE_ERROR[1]: no such table: patent");
  EXPECT_EQ(m_reporter.reports[1].text,
            "UpdateOneCitFamToDB failed,ERR:SQLITE_ERROR[1]: no such table: patent");
  EXPECT_EQ(m_reporter.reports[2].text,
            "UpdateOneAbsFailedToDB failed,ERR:SQLITE_ERROR[1]: no such table: down_task");
}

}  // namespace
}  // namespace kelda
