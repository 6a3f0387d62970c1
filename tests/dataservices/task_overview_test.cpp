// The overview's counts against the same counts asked of the task database one plain query at a time.
#include "dataservices/task_overview.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dataservices/browse_query.h"
#include "dataservices/task_summary.h"
#include "storage/task_database.h"
#include "task_data_fixture.h"

namespace kelda {
namespace {

const char* const kApplicants[] = {"甲公司", "乙大学;甲公司", "丙研究所", "甲公司; 丁", "", "乙大学"};
const char* const kDatabases[] = {"FMZL", "SYXX", "FMSQ", "WGZL"};
const char* const kMainIpc[] = {"H01M10/052", "H01M 10/0525", "G06F17/30", "", "H01M100/1", "A61K"};

class TaskOverviewTest : public test::TaskDataTest {
 protected:
  void SetUp() override {
    TaskDataTest::SetUp();
    std::vector<BibliographicRecord> records;
    for (int n = 0; n < 60; ++n) {
      auto r = test::RecordOf(n);
      char date[16];
      std::snprintf(date, sizeof date, "%04d.%02d.%02d", 2000 + n % 7, 1 + n % 12, 1 + n % 28);
      r.publication_date = date;
      std::snprintf(date, sizeof date, "%04d.%02d.%02d", 1998 + n % 5, 1 + n % 12, 1 + n % 28);
      r.application_date = date;
      r.dbName = kDatabases[n % std::size(kDatabases)];
      r.applicant.clear();
      std::string list = kApplicants[n % std::size(kApplicants)];
      if (!list.empty()) r.applicant = {list};
      r.mainIpc = kMainIpc[n % std::size(kMainIpc)];
      records.push_back(r);
    }
    store("D1", records);
    // Documents whose record has not arrived: counted by year and database from the list alone.
    std::vector<StoredNumber> pending = {
        {"pid-late", "sys", "CN9", "CN9A", "2003.01.01", "2005.02.02", "FMZL", 1}};
    std::string error;
    ASSERT_EQ(m_ops.PatPubAppNumToDB(m_db, pending, "D1", error), 0) << error;
    for (int n = 0; n < 20; ++n) {
      setPaths("D1", test::ValueOf("pid", n), n % 2 ? test::ValueOf("xml", n) : "", test::ValueOf("pdf", n));
      addEvents(test::ValueOf("pid", n), {{"E" + std::to_string(n), "A", "授权", "AU", "2010.01.01", "CN"},
                                          {"F" + std::to_string(n), "A", n % 3 ? "驳回" : "",
                                           n % 3 ? "RJ" : "XX", "2011.01.01", "CN"}});
    }
    // Another download in the same file, to stay out of D1's counts.
    storeRange("D2", 500, 7);
    addEvents(test::ValueOf("pid", 500), {{"G1", "A", "授权", "AU", "2010.01.01", "CN"}});
  }

  std::map<std::string, int64_t> Counted(const std::string& group, int top = 1000) {
    const auto overview = CountTaskOverview(m_db, "D1", false, top);
    std::map<std::string, int64_t> counts;
    for (const auto& g : overview.groups)
      if (g.name == group)
        for (const auto& b : g.buckets) counts[b.key] = b.count;
    return counts;
  }

  std::map<std::string, int64_t> Plain(const std::string& sql) {
    std::map<std::string, int64_t> counts;
    for (auto q = m_db.runQuery(sql); !q.atEnd(); q.next()) counts[q.textAt(0)] = q.int64At(1);
    return counts;
  }
};

TEST_F(TaskOverviewTest, GroupsCountWhatPlainQueriesCount) {
  EXPECT_EQ(CountTaskOverview(m_db, "D1", false, 20).documents, 61);
  EXPECT_EQ(Counted("year"),
            Plain("select substr(pubDate,1,4), count(*) from down_task where down_id='D1' group by 1"));
  EXPECT_EQ(Counted("appyear"),
            Plain("select substr(appDate,1,4), count(*) from down_task where down_id='D1' group by 1"));
  EXPECT_EQ(Counted("db"), Plain("select dbName, count(*) from down_task where down_id='D1' group by 1"));
  EXPECT_EQ(Counted("legal"),
            Plain("select prs_code, count(*) from patent_prs where pid in (select pid from down_task where "
                  "down_id='D1') group by 1"));
  // Full texts the steps fetched.
  const int64_t withPdf = m_db.runScalar("select count(*) from down_task where down_id='D1' and bok_pdf = 1");
  EXPECT_EQ(withPdf, 20);
  EXPECT_EQ(Counted("pdf"), (std::map<std::string, int64_t>{{"with", withPdf}, {"without", 61 - withPdf}}));
  m_db.runUpdate("update down_task set bok_xml = 3 where pid = 'pid-001'");
  EXPECT_EQ(Counted("xml")["with"], 19);

  // Each applicant of a list once per document, blanks trimmed: asked one name at a time.
  const auto applicants = Counted("applicant");
  EXPECT_EQ(applicants.size(), 4u);
  for (const std::string name : {"甲公司", "乙大学", "丙研究所", "丁"}) {
    const int expected = m_db.runScalar(
        "select count(*) from patent p join down_task d on d.pid = p.pid where d.down_id = 'D1' and ';' || "
        "replace(p.applicant, '; ', ';') || ';' like '%;" +
        name + ";%'");
    EXPECT_EQ(applicants.at(name), expected) << name;
  }
  // Main groups up to their "/", blanks dropped, H01M100 apart from H01M10.
  const auto groups = Counted("ipc");
  EXPECT_EQ(groups.at("H01M10/"),
            m_db.runScalar("select count(*) from patent p join down_task d on d.pid = p.pid "
                           "where d.down_id = 'D1' and p.mainIpc like 'H01M%10/%' and "
                           "p.mainIpc not like 'H01M100%'"));
  EXPECT_EQ(groups.at("H01M100/"), 10);
  EXPECT_EQ(groups.count("A61K"), 0u);  // no main group without a "/"
}

TEST_F(TaskOverviewTest, RankedGroupsAreCutToTopLargestFirst) {
  const auto overview = CountTaskOverview(m_db, "D1", false, 2);
  for (const auto& group : overview.groups) {
    if (group.name != "applicant" && group.name != "ipc" && group.name != "legal") continue;
    SCOPED_TRACE(group.name);
    ASSERT_EQ(group.buckets.size(), 2u);
    EXPECT_GE(group.buckets[0].count, group.buckets[1].count);
  }
  EXPECT_EQ(overview.groups[3].buckets[0].key, "甲公司");
}

TEST_F(TaskOverviewTest, AnswerThroughTheBrowserAndItsFailures) {
  const TaskPatentBrowser browser(
      [this](const std::string& id, const std::string&) -> std::optional<std::string> {
        if (id == "T1") return dbPath();
        if (id == "gone") return m_sandbox.path("nowhere.pt").string();
        return std::nullopt;
      },
      test::kDataDbKey);
  const auto answer = browser.GetTaskOverview(R"({"id":"T1","downid":"D1","top":3})");
  ASSERT_TRUE(answer.ok) << answer.message;
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
  const auto object = parser.parse(answer.json).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(object->getValue<int>("status"), 0);
  EXPECT_EQ(object->getValue<int>("documents"), 61);
  const auto groups = object->getObject("groups");
  std::vector<std::string> names;
  groups->getNames(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"year", "appyear", "db", "applicant", "ipc", "legal", "pdf", "xml"}));
  EXPECT_EQ(groups->getArray("applicant")->size(), 3u);

  // Asked again, the kept count answers; once the engine has written, the new state does.
  EXPECT_EQ(browser.GetTaskOverview(R"({"id":"T1","downid":"D1","top":3})").json, answer.json);
  storeRange("D1", 700, 2);
  const auto later = browser.GetTaskOverview(R"({"id":"T1","downid":"D1","top":3})");
  EXPECT_EQ(parser.parse(later.json).extract<Poco::JSON::Object::Ptr>()->getValue<int>("documents"), 63);

  const struct {
    std::string param;
    std::string message;
  } failures[] = {
      {"not json", "parse param err."},
      {R"({"id":"nobody","downid":"D1"})", "ExecSelect,getOneTaskDestPath failed."},
      {R"({"id":"gone","downid":"D1"})",
       "task gone: " + DamagedTaskDbText(m_sandbox.path("nowhere.pt").string())},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.param);
    const auto failed = browser.GetTaskOverview(f.param);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, f.message);
    const auto o = parser.parse(failed.json).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(o->getValue<int>("status"), -1);
    EXPECT_EQ(o->getValue<std::string>("message"), f.message);
  }
}

// The summaries made in the background answer as the counts would, and only while nothing that writes the
// task has opened it since: a run, the removal of a download, or a write between the count and the store.
TEST_F(TaskOverviewTest, StoredSummariesHoldUntilAWriterComes) {
  const auto json = [](const TaskOverview& overview) { return OverviewJson(overview, "", "", ""); };
  const auto counted = json(CountTaskOverview(m_db, "D1", false, kSummaryOverviewTop));
  const auto every = json(CountTaskOverview(m_db, "", true, kSummaryOverviewTop));
  EXPECT_FALSE(SummaryOverview(m_db, "D1"));
  ASSERT_TRUE(StoreTaskSummaries(m_db));
  ASSERT_TRUE(SummaryOverview(m_db, "D1"));
  EXPECT_EQ(json(*SummaryOverview(m_db, "D1")), counted);
  EXPECT_EQ(json(*SummaryOverview(m_db, "all")), every);
  EXPECT_EQ(SummaryRows(m_db, "D1"), CountBrowseRows(m_db, "D1"));
  EXPECT_EQ(SummaryRows(m_db, "D2"), 7);
  // Through the browser, as the page asks.
  TaskPatentBrowser browser([this](const std::string&, const std::string&) { return dbPath(); },
                            test::kDataDbKey);
  const auto answer = browser.GetTaskOverview(R"({"id":"T1","downid":"D1"})");
  ASSERT_TRUE(answer.ok) << answer.message;
  EXPECT_EQ(answer.json,
            OverviewJson(CountTaskOverview(m_db, "D1", false, kSummaryOverviewTop), "", "T1", "D1"));

  {
    // A run opens the database to write it.
    CppSQLite3DB run(test::kDataDbKey);
    ASSERT_TRUE(OpenTopicDB(dbPath(), run, m_reporter));
  }
  EXPECT_FALSE(SummaryOverview(m_db, "D1"));
  EXPECT_FALSE(SummaryRows(m_db, "D1"));

  ASSERT_TRUE(StoreTaskSummaries(m_db));
  std::string error;
  ASSERT_TRUE(m_ops.DeleteTaskData(0, "D2", 0, dbPath(), error)) << error;
  EXPECT_FALSE(SummaryRows(m_db, "D1"));

  // A run that opens the file while the counting goes on (its write waits for the count's read to end):
  // whichever comes first, no summary of the state before it is left valid.
  std::thread runThread;
  std::atomic<bool> opened{false};
  StoreTaskSummaries(m_db, [&] {
    if (!runThread.joinable()) {
      runThread = std::thread([&] {
        CppSQLite3DB run(test::kDataDbKey);
        NullErrorReporter reporter;
        opened = OpenTopicDB(dbPath(), run, reporter);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  });
  runThread.join();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(SummaryOverview(m_db, "D1"));
  EXPECT_FALSE(SummaryRows(m_db, "D1"));
}

}  // namespace
}  // namespace kelda
