#include "dataservices/browse_connections.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dataservices/browse_query.h"
#include "dataservices/task_summary.h"
#include "storage/task_database.h"
#include "task_data_fixture.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;

// The pids of a browse answer, in order, or the failure's message.
std::vector<std::string> PidsOf(const BrowseAnswer& answer) {
  if (!answer.ok) return {"failed: " + answer.message};
  Poco::JSON::Parser parser;
  const auto rows = parser.parse(answer.json).extract<Poco::JSON::Object::Ptr>()->getArray("results");
  std::vector<std::string> pids;
  for (std::size_t i = 0; i < rows->size(); ++i)
    pids.push_back(rows->getObject(i)->getValue<std::string>("pid"));
  return pids;
}

std::vector<std::string> PidRange(int first, int count) {
  std::vector<std::string> pids;
  for (int n = first; n < first + count; ++n) pids.push_back(test::ValueOf("pid", n));
  return pids;
}

class BrowseConnectionsTest : public test::TaskDataTest {
 protected:
  void SetUp() override {
    TaskDataTest::SetUp();
    storeRange("D1", 0, 5);
  }

  // One browser for the whole test, so that its pages share the connections it keeps.
  BrowseAnswer browse(const std::string& downid = "D1") const {
    return m_browser.BrowseTaskPatent(R"({"downid":")" + downid +
                                      R"(","exp":[],"displayCols":"pid","order":"pid","from":0,"to":100})");
  }

  // A task database of its own at `path`, holding documents first .. first+count-1 under D1.
  void makeDatabase(const fs::path& path, int first, int count) {
    CppSQLite3DB db(test::kDataDbKey);
    ASSERT_TRUE(OpenTopicDB(path.string(), db, m_reporter));
    std::vector<StoredNumber> numbers;
    for (int n = first; n < first + count; ++n) {
      const auto r = test::RecordOf(n);
      numbers.push_back({r.pid, "sys", r.application_number, r.publication_number, r.application_date,
                         r.publication_date, r.dbName, 3});
    }
    std::string error;
    ASSERT_EQ(m_ops.PatPubAppNumToDB(db, numbers, "D1", error), 0) << error;
    for (int n = first; n < first + count; ++n)
      ASSERT_TRUE(m_ops.UpdateOneAbsToDB(db, test::RecordOf(n), "D1", test::ValueOf("pid", n)));
  }

  TaskPatentBrowser m_browser{[this](const std::string&, const std::string&) { return dbPath(); },
                              test::kDataDbKey};
};

// Between pages the kept connection holds no lock: the engine's connection gets the whole file at once, even
// without waiting, and the next page reads what it wrote.
TEST_F(BrowseConnectionsTest, EngineWritesWhileAConnectionIsKeptAndTheNextPageSeesIt) {
  ASSERT_EQ(PidsOf(browse()), PidRange(0, 5));
  sqlite3_busy_timeout(m_db.handle(), 0);
  m_db.runUpdate("begin exclusive; commit;");
  storeRange("D1", 5, 3);
  EXPECT_EQ(PidsOf(browse()), PidRange(0, 8));
  m_db.runUpdate("delete from down_task where pid = 'pid-000';");
  EXPECT_EQ(PidsOf(browse()), PidRange(1, 7));
}

// A task database deleted, or replaced by another file, is read from the file now at its path, not through
// the connection kept on the old one.
TEST_F(BrowseConnectionsTest, ReplacedDatabaseIsNotReadThroughAKeptConnection) {
  const struct {
    const char* name;
    bool renameOver;  // false: delete the file, then make a new one at the path
  } cases[] = {{"deleted and made anew", false}, {"renamed over", true}};
  int first = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(PidsOf(browse()).empty());
    if (c.renameOver) {
      const auto other = m_sandbox.path("other/task.pt");
      makeDatabase(other, first, 4);
      fs::rename(other, dbPath());
    } else {
      fs::remove(dbPath());
      makeDatabase(dbPath(), first, 4);
    }
    EXPECT_EQ(PidsOf(browse()), PidRange(first, 4));
    first += 100;
  }
}

TEST_F(BrowseConnectionsTest, ConnectionsAreKeptOnlyWhileUsableAndIdle) {
  const std::string path = dbPath();
  const std::string other = m_sandbox.path("second.pt").string();
  makeDatabase(other, 0, 1);
  const std::string third = m_sandbox.path("third.pt").string();
  makeDatabase(third, 0, 1);

  BrowseConnections connections(BrowseConnections::Limits{2, std::chrono::hours(1), 1024});
  sqlite3* first = nullptr;
  {
    auto lease = connections.Acquire(path, test::kDataDbKey);
    first = lease.db().handle();
    // Two pages at once get two connections.
    auto second = connections.Acquire(path, test::kDataDbKey);
    EXPECT_NE(second.db().handle(), first);
  }
  EXPECT_EQ(connections.kept(), 2u);
  {
    auto lease = connections.Acquire(path, test::kDataDbKey);
    EXPECT_EQ(connections.kept(), 1u);
  }
  EXPECT_EQ(connections.kept(), 2u);

  // A connection given back inside a transaction would lock the engine out.
  {
    auto lease = connections.Acquire(path, test::kDataDbKey);
    lease.db().runUpdate("begin;");
  }
  EXPECT_EQ(connections.kept(), 1u);

  // The key is part of what a connection is kept for; a wrong one fails at the first read and is discarded.
  try {
    auto lease = connections.Acquire(path, "wrong key");
    try {
      lease.db().runScalar("select count(*) from patent");
      ADD_FAILURE() << "read under a wrong key";
    } catch (const CppSQLite3Exception&) {
      lease.discard();
    }
  } catch (const CppSQLite3Exception& e) {
    EXPECT_NE(e.message().find("not a database"), std::string::npos) << e.message();
  }
  EXPECT_EQ(connections.kept(), 1u);

  // At most two; the one used longest ago goes first.
  { auto lease = connections.Acquire(path, test::kDataDbKey); }
  sqlite3* otherHandle = nullptr;
  sqlite3* thirdHandle = nullptr;
  {
    auto lease = connections.Acquire(other, test::kDataDbKey);
    otherHandle = lease.db().handle();
  }
  {
    auto lease = connections.Acquire(third, test::kDataDbKey);
    thirdHandle = lease.db().handle();
  }
  EXPECT_EQ(connections.kept(), 2u);
  {
    // The two kept are the two used last.
    auto second = connections.Acquire(other, test::kDataDbKey);
    auto last = connections.Acquire(third, test::kDataDbKey);
    EXPECT_EQ(second.db().handle(), otherHandle);
    EXPECT_EQ(last.db().handle(), thirdHandle);
    EXPECT_EQ(connections.kept(), 0u);
  }

  // Lent out during CloseAll: closed when it comes back.
  {
    auto lease = connections.Acquire(path, test::kDataDbKey);
    connections.CloseAll();
    EXPECT_EQ(connections.kept(), 0u);
  }
  EXPECT_EQ(connections.kept(), 0u);
}

TEST_F(BrowseConnectionsTest, IdleConnectionsAreClosed) {
  BrowseConnections connections(BrowseConnections::Limits{2, std::chrono::milliseconds(50), 1024});
  { auto lease = connections.Acquire(dbPath(), test::kDataDbKey); }
  EXPECT_TRUE(test::waitFor([&] { return connections.kept() == 0; }));
  { auto lease = connections.Acquire(dbPath(), test::kDataDbKey); }
  EXPECT_TRUE(test::waitFor([&] { return connections.kept() == 0; }));
}

// Pages asked from several threads at once while the engine writes: each gets a consistent list.
TEST_F(BrowseConnectionsTest, PagesFromSeveralThreadsWhileTheEngineWrites) {
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        const auto pids = PidsOf(browse());
        // Documents are added in pid order, each whole in one transaction.
        if (pids.size() < 5 || pids != PidRange(0, static_cast<int>(pids.size()))) wrong = true;
      }
    });
  }
  for (int n = 5; n < 25; ++n) storeRange("D1", n, 1);
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(PidsOf(browse()), PidRange(0, 25));
}

// Pages read through the kept connection, which seeks past the rows of pages it has seen, answer exactly as a
// browser that opens the database for each page and counts rows off from the start. Keys with ties, NULLs,
// case variants, documents of another download, a document listed twice, pages forwards, backwards, jumps and
// changes made by the engine between pages.
class KeptPagesTest : public BrowseConnectionsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptPagesTest, KeptConnectionPagesAnswerAsPagesCountedFromTheStart) {
  // With the sort indexes the planner walks them; without, it sorts: the pages must not differ.
  if (GetParam()) CreateBrowseIndexes(m_db);
  storeRange("D1", 5, 45);
  storeRange("D2", 30, 30);  // 30..49 shared with D1
  for (int n = 0; n < 50; ++n) {
    const auto pid = "'" + test::ValueOf("pid", n) + "'";
    const std::string date = n % 9 == 0 ? "null" : "'2020-0" + std::to_string(n % 4) + "-01'";
    const std::string title = n % 3 == 0   ? "'Same Title'"
                              : n % 3 == 1 ? "'same title'"
                                           : "'other " + std::to_string(n % 5) + "'";
    const std::string applicant = n % 7 == 0 ? "null" : "'applicant " + std::to_string(n % 2) + "'";
    m_db.runUpdate("update patent set publication_date = " + date + ", title = " + title +
                   ", applicant = " + applicant + " where pid = " + pid);
    m_db.runUpdate("update down_task set bok_pdf = " + std::to_string(n % 3) + " where pid = " + pid);
  }
  m_db.runUpdate(
      "insert into down_task(down_id, pid, bok_pdf, xml_path) select down_id, pid, bok_pdf, xml_path from "
      "down_task where down_id = 'D1' and pid = 'pid-012'");

  const std::string noConditions = "[]";
  const std::string titleCondition = R"([{"col":"title","value":"title"}])";
  const std::pair<std::string, std::string> queries[] = {
      {noConditions, ""},
      {noConditions, "pubDate"},
      {noConditions, "title collate nocase"},
      {noConditions, "title collate nocase desc"},
      {noConditions, "applicantName desc, pubDate asc"},
      {noConditions, "d.bok_pdf desc"},
      {noConditions, "pid desc"},
      {noConditions, "abs"},
      {noConditions, "abs desc"},
      {noConditions, "inventroName desc"},
      {noConditions, "ipc, patType desc"},
      {titleCondition, ""},
      {titleCondition, "dbName, title desc"},
  };
  // (from, to); to < 0: no end.
  const std::pair<int, int> pages[] = {{0, 7},  {7, 14},  {14, 21}, {21, 28}, {42, 49}, {49, 56}, {14, 21},
                                       {3, 10}, {40, 44}, {44, 45}, {45, 45}, {10, -1}, {30, 25}, {-3, 4}};
  auto param = [](const std::string& exp, const std::string& order, std::pair<int, int> page) {
    return R"({"downid":"D1","exp":)" + exp + R"(,"displayCols":"","order":")" + order + R"(","from":)" +
           std::to_string(page.first) + (page.second < 0 ? "" : R"(,"to":)" + std::to_string(page.second)) +
           "}";
  };
  int changes = 0;
  for (const auto& [exp, order] : queries) {
    SCOPED_TRACE(exp + " | " + order);
    int step = 0;
    for (const auto& page : pages) {
      SCOPED_TRACE(std::to_string(page.first) + ".." + std::to_string(page.second));
      // Now and then the engine changes the task between two pages.
      if (++step == 8) {
        storeRange("D1", 60 + changes, 1);
        m_db.runUpdate(
            "update patent set publication_date = '2020-02-01', title = 'same TITLE' where pid = '" +
            test::ValueOf("pid", changes) + "'");
        ++changes;
      }
      const auto kept = m_browser.BrowseTaskPatent(param(exp, order, page));
      // The marks live with the kept connection; a page that could not give it back would count from the
      // start like the fresh browser, and the comparison would prove nothing.
      ASSERT_EQ(m_browser.keptConnections(), 1u);
      const TaskPatentBrowser fresh([this](const std::string&, const std::string&) { return dbPath(); },
                                    test::kDataDbKey);
      const auto counted = fresh.BrowseTaskPatent(param(exp, order, page));
      ASSERT_TRUE(counted.ok) << counted.message;
      EXPECT_EQ(kept.json, counted.json);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSortIndexes, KeptPagesTest, ::testing::Bool());

// A database without its browse indexes (an older file, or indexes cut short) is named once per connection
// for the background upkeep; one that has them is not.
TEST_F(BrowseConnectionsTest, ADatabaseWithoutItsIndexesIsNamedOncePerConnection) {
  std::vector<std::string> requests;
  m_browser.SetIndexRequest([&](const std::string& path) { requests.push_back(path); });
  browse();
  browse();
  m_browser.GetTaskOverview(R"({"downid":"D1"})");
  EXPECT_EQ(requests, std::vector<std::string>{dbPath()});

  // The indexes alone are not enough: the summaries of the current state are asked for too.
  CreateBrowseIndexes(m_db);
  m_browser.CloseConnections();
  browse();
  EXPECT_EQ(requests.size(), 2u);
  ASSERT_TRUE(StoreTaskSummaries(m_db));
  m_browser.CloseConnections();
  browse();
  EXPECT_EQ(requests.size(), 2u);
}

// Pages near the end are read from the end once a summary says how many rows there are, and pages in the
// middle seek from the nearest place the summary keeps: every order, with ties, NULLs, case variants and a
// document listed twice, answers as the pages counted from the start.
TEST_F(BrowseConnectionsTest, PagesReadFromTheEndAnswerAsPagesCountedFromTheStart) {
  storeRange("D1", 5, 45);
  storeRange("D2", 30, 30);
  for (int n = 0; n < 50; ++n) {
    const auto pid = "'" + test::ValueOf("pid", n) + "'";
    const std::string date = n % 9 == 0 ? "null" : "'2020-0" + std::to_string(n % 4) + "-01'";
    const std::string title = n % 3 == 0 ? "'Same Title'" : n % 3 == 1 ? "'same title'" : "'other'";
    m_db.runUpdate("update patent set publication_date = " + date + ", title = " + title +
                   " where pid = " + pid);
  }
  m_db.runUpdate(
      "insert into down_task(down_id, pid, bok_pdf, xml_path) select down_id, pid, bok_pdf, xml_path from "
      "down_task where down_id = 'D1' and pid = 'pid-012'");
  CreateBrowseIndexes(m_db);
  const char* const orders[] = {"",         "pubDate", "title desc",    "title collate nocase",
                                "abs desc", "pid",     "applicantName", "dbName desc"};
  const std::pair<int, int> pages[] = {{40, 47}, {44, 51}, {45, 60}, {50, 51}, {51, 55}, {44, -1},
                                       {47, 46}, {0, 5},   {9, 17},  {20, 27}, {23, 24}, {13, -1}};
  auto param = [](const std::string& order, std::pair<int, int> page) {
    return R"({"downid":"D1","exp":[],"displayCols":"","order":")" + order + R"(","from":)" +
           std::to_string(page.first) + (page.second < 0 ? "" : R"(,"to":)" + std::to_string(page.second)) +
           "}";
  };
  auto answers = [&] {
    std::vector<std::string> all;
    for (const char* order : orders) {
      for (const auto& page : pages) {
        const TaskPatentBrowser fresh([this](const std::string&, const std::string&) { return dbPath(); },
                                      test::kDataDbKey);
        const auto answer = fresh.BrowseTaskPatent(param(order, page));
        EXPECT_TRUE(answer.ok) << answer.message;
        all.push_back(answer.json);
      }
    }
    return all;
  };
  const auto counted = answers();
  // Anchors every 4 rows: pages in the middle start from the nearest one.
  ASSERT_TRUE(StoreTaskSummaries(m_db, {}, 4));
  EXPECT_EQ(SummaryRows(m_db, "D1"), 51);  // 50 documents, one listed twice
  const auto anchors = SummaryAnchors(m_db, "D1", "publication_date");
  ASSERT_TRUE(anchors);
  EXPECT_GE(anchors->size(), 10u);
  EXPECT_EQ(answers(), counted);
  // The pages did start from the anchors: with their keys spoilt the middle pages come out otherwise.
  m_db.runUpdate("update task_summary_anchor set key = 'zzz'");
  EXPECT_NE(answers(), counted);
}

}  // namespace
}  // namespace kelda
