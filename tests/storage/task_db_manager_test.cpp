/*
 * Checks the task database operations that work on one download id: marking chosen pids for a
 * content type, deleting a download's files and rows, and treating ids that contain quotes or SQL
 * text as plain values. Each test stores numbered rows through the fixture's store, calls m_ops,
 * and then counts rows with scalar or rowsOf. DeleteTaskData receives a database path rather than
 * the fixture's connection and opens that file itself, which is why a bad path fails with
 * SQLITE_CANTOPEN.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "task_db_test_fixture.h"

namespace kelda {
namespace {

using ManagerTest = test::TaskDbTest;

TEST_F(ManagerTest, ChosenDocumentsAreRequestedAgain) {
  store("d1", 4);
  store("d2", 4);
  std::string error;
  // Together, the six accepted types set all six checked columns. The ids pid-N1 and pid-N3 match
  // rows of d1, while pid-none matches no row and does not cause a failure.
  for (int type : {1, 4, 2, 8, 16, 32})
    ASSERT_TRUE(m_ops.UpdatePidsDBStatusOnNums(m_db, "d1", {"pid-N1", "pid-N3", "pid-none"}, type, error))
        << type;
  // Only the two matched rows of d1 reach 10 in every column, so the count is 2 and not 8.
  EXPECT_EQ(scalar("select count(*) from down_task where bok_abs = 10 and bok_xml = 10 and bok_pdf = 10 and "
                   "bok_prs = 10 and bok_cit = 10 and bok_fam = 10"),
            2);
  // No accepted type touches bok_tiff, so it stays at 0 on the matched rows.
  EXPECT_EQ(scalar("select count(*) from down_task where down_id = 'd1' and pid in ('pid-N1', 'pid-N3') and "
                   "bok_tiff = 0"),
            2);
  // Rows with the same pids under d2 are untouched, because the update is limited to the given
  // download id.
  EXPECT_EQ(scalar("select count(*) from down_task where down_id = 'd2' and bok_abs = 0"), 4);

  // Type 3 is not one of the accepted values. The call fails with the message below and changes
  // nothing.
  EXPECT_FALSE(m_ops.UpdatePidsDBStatusOnNums(m_db, "d1", {"pid-N0"}, 3, error));
  EXPECT_EQ(error, "UpdatePidsDBStatusOnNums failed, errMsg:CPPSQLITE_ERROR[1000]: Unknown content type 3");
  // Both pid-N0 rows (one in d1, one in d2) keep bok_abs at 0, so the failed call wrote nothing.
  EXPECT_EQ(scalar("select count(*) from down_task where pid = 'pid-N0' and bok_abs = 0"), 2);
}

class DeleteTaskDataTest : public test::TaskDbTest {
 protected:
  // Writes a small file under the sandbox's tasks folder, creating any missing folders, and
  // returns its full path for storing in a row.
  std::string file(const std::string& name) {
    const auto path = m_sandbox.path("tasks/" + name);
    std::filesystem::create_directories(path.parent_path());
    test::writeFile(path, "content");
    return path.string();
  }

  void setPath(const std::string& downId, const std::string& pid, const char* column,
               const std::string& path) {
    auto statement =
        m_db.prepare(std::string("update down_task set ") + column + " = ? where down_id = ? and pid = ?");
    statement.bindText(1, path);
    statement.bindText(2, downId);
    statement.bindText(3, pid);
    // Exactly one row must change; otherwise the case would test a path that no row holds.
    ASSERT_EQ(statement.runUpdate(), 1);
  }
};

TEST_F(DeleteTaskDataTest, RemovesTheSelectedFilesAndRowsOfOneDownload) {
  struct Case {
    const char* name;
    int content;
    bool pdfGone;
    bool xmlGone;
  };
  // The content bits decide which stored paths are deleted. 0x06 removes both PDF and XML files,
  // 0x03 removes only PDF files, and 0x09 removes neither. The bits shifted left by 16 in the
  // first case do not prevent deletion.
  const Case cases[] = {
      {"pdf and xml, with done bits", 0x06 | (0x06 << 16), true, true},
      {"pdf only", 0x03, true, false},
      {"neither", 0x01 | 0x08, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_db.runUpdate("delete from down_task; delete from down_des;");
    store("d1", 3);
    store("d2", 1);
    ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "d1", c.content, 3));
    ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "d2", c.content, 1));
    const auto pdf0 = file("PDF/FMZL/CNN0/CNN0A.PDF");
    const auto pdf1 = file("PDF/FMZL/CNN1/CNN1A.PDF");
    const auto xml0 = file("XML/FMZL/CNN0/CNN0A.XML");
    // Same file name as pdf0 but in another folder and held by d2, so it must survive a deletion
    // of d1.
    const auto other = file("PDF/FMZL/other/CNN0A.PDF");
    setPath("d1", "pid-N0", "pdf_path", pdf0);
    setPath("d1", "pid-N1", "pdf_path", pdf1);
    setPath("d1", "pid-N2", "pdf_path", m_sandbox.path("tasks/PDF/missing.PDF").string());  // skipped
    setPath("d1", "pid-N0", "xml_path", xml0);
    // An empty xml_path must be skipped rather than treated as a file to delete.
    setPath("d1", "pid-N1", "xml_path", "");
    setPath("d2", "pid-N0", "pdf_path", other);

    std::string error;
    ASSERT_TRUE(m_ops.DeleteTaskData(1, "d1", c.content, dbPath(), error)) << error;
    // The database file itself is kept; only rows and the files the rows point to are removed.
    EXPECT_TRUE(std::filesystem::exists(dbPath()));
    EXPECT_EQ(std::filesystem::exists(pdf0), !c.pdfGone);
    EXPECT_EQ(std::filesystem::exists(pdf1), !c.pdfGone);
    EXPECT_EQ(std::filesystem::exists(xml0), !c.xmlGone);
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(rowsOf("d1"), 0);
    EXPECT_EQ(rowsOf("d1", "down_des"), 0);
    EXPECT_EQ(rowsOf("d2"), 1);
    EXPECT_EQ(rowsOf("d2", "down_des"), 1);
  }
}

TEST_F(DeleteTaskDataTest, StoppedListingStillRemovesTheRows) {
  store("d1", 3);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(file("PDF/" + std::to_string(i) + ".PDF"));
    setPath("d1", "pid-N" + std::to_string(i), "pdf_path", files.back());
  }
  int rows = 0;
  // The first check gives false and the second gives true, so exactly one file is deleted before
  // listing stops. Two of the three files therefore remain, yet every row of d1 is still removed.
  m_stopWhen = [&] { return ++rows > 1; };
  std::string error;
  ASSERT_TRUE(m_ops.DeleteTaskData(1, "d1", 0x02, dbPath(), error));
  int left = 0;
  for (const auto& path : files) left += std::filesystem::exists(path) ? 1 : 0;
  EXPECT_EQ(left, 2);
  EXPECT_EQ(rowsOf("d1"), 0);
}

TEST_F(DeleteTaskDataTest, PackageTaskRemovesOnlyItsFile) {
  store("d1", 2);
  const auto package = file("week.zip");
  std::string error;
  // With type 2 the path is the package file itself. Only that file is deleted, and both rows of
  // d1 stay.
  ASSERT_TRUE(m_ops.DeleteTaskData(2, "d1", 0x06, package, error));
  EXPECT_FALSE(std::filesystem::exists(package));
  EXPECT_EQ(rowsOf("d1"), 2);
}

TEST_F(DeleteTaskDataTest, FailureGivesTheMessage) {
  std::string error;
  EXPECT_FALSE(m_ops.DeleteTaskData(1, "d1", 0x06, m_sandbox.path("no/such/folder/t.pt").string(), error));
  // The message starts with the SQLite code, and the failure goes only into error, never to the
  // reporter.
  EXPECT_EQ(error.rfind("SQLITE_CANTOPEN[14]: ", 0), 0u) << error;
  EXPECT_TRUE(m_reporter.reports.empty());
}

// Download ids come from the task record; none of them may break a statement or reach other downloads' rows.
TEST_F(ManagerTest, HostileDownloadIdsStayValues) {
  // Each id contains a quote, SQL text, format specifiers, brackets, a 601-character run ending in
  // a quote, or non-ASCII text.
  const std::string ids[] = {
      "it's",
      "x' or '1'='1",
      "'; delete from down_task; --",
      "a'); drop table down_des; --",
      "\"double\" and [bracket]",
      "%s%d%n",
      std::string(600, 'q') + "'",
      "名称'",
  };
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    m_db.runUpdate("delete from down_task; delete from down_des;");
    // A second download, "safe", is stored next to each id. Its 3 rows and its down_des row must
    // outlive every call made with the id.
    store("safe", 3, "S");
    ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, "safe", 0x07, 3));
    store(id, 4, "H");
    ASSERT_TRUE(m_ops.InsertDownIDDes(m_db, id, 0x07, 4));

    EXPECT_TRUE(m_ops.IsDownOKPubNum(m_db, id));
    std::vector<NumberRecord> numbers;
    ASSERT_TRUE(m_ops.GetPubNumFromDownID(m_db, numbers, 50, id, "bok_abs"));
    EXPECT_EQ(numbers.size(), 4u);
    EXPECT_EQ(m_ops.CountPendingRows(m_db, id, "bok_abs"), 4);

    std::string error;
    ASSERT_TRUE(m_ops.UpdatePidsDBStatusOnNums(m_db, id, {"pid-H0"}, 1, error)) << error;
    // After marking pid-H0 for type 1, exactly one row of this id counts as selected.
    EXPECT_EQ(m_ops.CountSelectedRows(m_db, id, 1), 1);
    BibliographicRecord record;
    record.pid = "pid-H1";
    ASSERT_TRUE(m_ops.UpdateOneAbsToDB(m_db, record, id, "pid-H1"));
    EXPECT_EQ(m_ops.CountFinishedRows(m_db, id, 1), 1);

    ASSERT_TRUE(m_ops.DeleteTaskData(1, id, 0x06, dbPath(), error)) << error;
    EXPECT_EQ(rowsOf(id), 0);
    EXPECT_EQ(rowsOf(id, "down_des"), 0);
    EXPECT_EQ(rowsOf("safe"), 3);
    EXPECT_EQ(rowsOf("safe", "down_des"), 1);
  }
  EXPECT_TRUE(m_reporter.reports.empty());
}

}  // namespace
}  // namespace kelda
