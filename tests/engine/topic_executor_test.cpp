// Whole topic tasks against the sample service: the lists they build, the content they store and the
// reports they send.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/date_split.h"
#include "executor_fixture.h"
#include "platform/time_text.h"
#include "storage/task_database.h"
#include "support/sample_service.h"
#include "support/test_certificates.h"

namespace kelda::test {
namespace {

constexpr int kAllContent = 0x3F;

class TopicExecutorTest : public ::testing::Test {
 protected:
  Sandbox box;
  SampleService service;
  ExecutorWorld world{box, service.baseUrl()};
};

TEST_F(TopicExecutorTest, ExpressionTaskFetchesAllSixContentTypes) {
  constexpr int kDocuments = 2000;
  world.resetLog();
  const auto before = world.serviceCounts();
  auto task = world.makeTask(1, "all", "sample=" + std::to_string(kDocuments), kDocuments, kAllContent);
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  EXPECT_EQ(task->iByteCheck & (kAllContent << 16), kAllContent << 16);
  ExpectTaskMatchesService(world, *task, kDocuments, &before);
  const auto topic = world.reports("sendexprandtopicstatus");
  ASSERT_EQ(topic.size(), 1u);
  EXPECT_EQ(topic[0]["iActionMark"].asInt(), 2);
  EXPECT_EQ(topic[0]["iHitNum"].asInt(), 0);
  EXPECT_EQ(task->mapContentCount.get()["pdf"].iOk, kDocuments);
}

// A distant service over HTTPS with a private authority: every content type arrives whole, over a few
// connections kept open rather than one per request.
TEST(TopicExecutorTlsTest, AllContentOverHttpsThroughKeptConnections) {
  Sandbox box;
  const TestCertificates certificates = makeTestCertificates(box.path("tls"));
  SampleService service({"--tls", certificates.serverCert.string(), certificates.serverKey.string()});
  ASSERT_EQ(service.baseUrl().rfind("https://", 0), 0u) << service.baseUrl();
  Settings base;
  base.tlsCaFile = certificates.caCert.string();
  ExecutorWorld world{box, service.baseUrl(), base};
  constexpr int kDocuments = 60;
  const auto before = world.serviceCounts();
  auto task = world.makeTask(1, "tls", "sample=" + std::to_string(kDocuments), kDocuments, kAllContent);
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  ExpectTaskMatchesService(world, *task, kDocuments, &before);
  std::string body, err;
  ASSERT_EQ(world.transport.Pub_Get(service.baseUrl() + "_sample/stats", body, err), 0) << err;
  Json::Value stats;
  ASSERT_TRUE(Json::Reader().parse(body, stats)) << body;
  // Two PDF and XML files per document alone would be 120 connections without reuse.
  EXPECT_LE(stats["connections"].asInt(), 10) << body;
}

TEST_F(TopicExecutorTest, ResumingACompleteListSendsNoSearch) {
  auto task = world.makeTask(1, "again", "sample=120", 120, kContentAbs);
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted);
  EXPECT_FALSE(world.searches().empty());
  world.clearSearches();
  // The same task selected again with another content type: the stored list is reused.
  task->iByteCheck = task->iByteCheck | kContentCit;
  world.run(task);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted);
  EXPECT_TRUE(world.searches().empty());
  for (const auto& [pid, row] : ReadRows(task->strDesFullPath, world.settings.databaseKey))
    EXPECT_TRUE(row.cit == 1 || row.cit == 3);
}

// The browse indexes are not the run's work: a completed task hands its database over once it says
// completed, and the run makes none itself.
TEST_F(TopicExecutorTest, ACompletedTaskHandsItsDatabaseToTheIndexUpkeep) {
  std::vector<std::pair<std::string, int>> handed;
  std::shared_ptr<TaskInfoNew> task;
  std::optional<int64_t> stampHanded;
  world.context.browseIndexes = [&](const std::string& path) {
    handed.emplace_back(path, task->iDownStatus.load());
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(path);
    stampHanded = ChangeStamp(db);
  };
  task = world.makeTask(1, "indexes", "sample=60", 60, kContentAbs);
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted);
  EXPECT_EQ(handed, (std::vector<std::pair<std::string, int>>{{task->strDesFullPath, kTaskCompleted}}));
  CppSQLite3DB db(world.settings.databaseKey);
  db.open(task->strDesFullPath);
  EXPECT_EQ(MissingBrowseIndexes(db).size(), 20u);
  // The run raises the change number once more as it ends: what was summed up while it still held the file
  // is not taken for the state it leaves.
  ASSERT_TRUE(stampHanded);
  EXPECT_GT(ChangeStamp(db), stampHanded);
}

TEST_F(TopicExecutorTest, NumberListIsResolvedInChunksOf1001) {
  // The numbers of the first 2500 documents, stored as a number-list task would be created.
  auto source = world.makeTask(1, "source", "sample=2500", 2500, kContentAbs);
  source->iByteCheck = 0;
  world.run(source);
  std::vector<StoredNumber> numbers;
  for (const auto& [pid, row] : ReadRows(source->strDesFullPath, world.settings.databaseKey))
    numbers.push_back({"", "", "", row.publicationNumber, "", "", "", 0});
  ASSERT_EQ(numbers.size(), 2500u);
  auto task = world.makeTask(kKindPublicationNumbers, "numbers", "", 2500, kContentAbs);
  {
    CppSQLite3DB db(world.settings.databaseKey);
    NullErrorReporter nobody;
    ASSERT_TRUE(OpenTopicDB(task->strDesFullPath, db, nobody));
    std::string err;
    ASSERT_EQ(world.taskDb.PatPubAppNumToDB(db, numbers, task->strDownID, err), 0) << err;
  }
  world.clearSearches();
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  std::vector<int> chunkSizes;
  for (const auto& search : world.searches())
    chunkSizes.push_back(static_cast<int>(std::count(search.begin(), search.end(), '\'')) / 2);
  EXPECT_EQ(chunkSizes, (std::vector<int>{1001, 1001, 498}));
  const auto rows = ReadRows(task->strDesFullPath, world.settings.databaseKey);
  ASSERT_EQ(rows.size(), 2500u);
  for (const auto& [pid, row] : rows) {
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(row.abs, 1);
  }
}

// A number list with numbers the service does not know: every document of every type is accounted for, the
// unknown ones as not available, and the counts never pass what was selected. The same documents fetched by
// expression say how many full texts the corpus lacks.
TEST_F(TopicExecutorTest, NumberListWithUnknownNumbersAccountsForEveryDocumentOfEveryType) {
  constexpr int kKnown = 30;
  auto source = world.makeTask(1, "source", "sample=" + std::to_string(kKnown), kKnown, kAllContent);
  world.run(source);
  ASSERT_EQ(source->iDownStatus, kTaskCompleted) << source->strMsg.get();
  const ContentCountMap lacking = source->mapContentCount.get();
  std::vector<StoredNumber> numbers;
  for (const auto& [pid, row] : ReadRows(source->strDesFullPath, world.settings.databaseKey))
    numbers.push_back({"", "", "", row.publicationNumber, "", "", "", 0});
  numbers.push_back({"", "", "", "CN999999999A", "", "", "", 0});
  numbers.push_back({"", "", "", "XX1", "", "", "", 0});
  const int listed = static_cast<int>(numbers.size());

  struct Case {
    const char* id;
    int content;
  };
  // Without the records first, the file steps meet rows that carry no database name.
  for (const auto& [id, content] : {Case{"all", kAllContent}, Case{"files", kContentPdf | kContentXml}}) {
    SCOPED_TRACE(id);
    auto task = world.makeTask(kKindPublicationNumbers, id, "", listed, content);
    {
      CppSQLite3DB db(world.settings.databaseKey);
      NullErrorReporter nobody;
      ASSERT_TRUE(OpenTopicDB(task->strDesFullPath, db, nobody));
      std::string err;
      ASSERT_EQ(world.taskDb.PatPubAppNumToDB(db, numbers, task->strDownID, err), 0) << err;
    }
    world.run(task);
    ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
    const auto counts = task->mapContentCount.get();
    for (const auto& type : kContentTypes) {
      if ((content & type.bit) == 0) continue;
      SCOPED_TRACE(type.key);
      const ContentCount& count = counts.at(type.key);
      EXPECT_EQ(count.iSel, listed);
      EXPECT_EQ(count.iOk, listed) << "every document looked at, none twice";
      EXPECT_EQ(count.iFail, 0);
      EXPECT_EQ(count.iNA, lacking.at(type.key).iNA + 2);
    }
    std::map<std::string, int> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(box.path("tasks/" + std::string(id)))) {
      if (entry.is_regular_file()) ++files[entry.path().extension().string()];
      if (entry.is_directory()) {
        EXPECT_FALSE(std::filesystem::is_empty(entry.path())) << entry.path();
      }
    }
    EXPECT_EQ(files[".PDF"], kKnown - lacking.at("pdf").iNA);
    EXPECT_EQ(files[".XML"], kKnown - lacking.at("xml").iNA);
    EXPECT_EQ(task->iByteCheck & (content << 16), content << 16);
  }
}

// A PDF that keeps failing past the retries: the task fails, the document is counted and listed as failed
// (not as missing at the service), and starting the task again fetches that document alone.
TEST_F(TopicExecutorTest, AFailedDocumentIsListedAndTheNextRunFetchesJustIt) {
  constexpr int kDocuments = 30;
  const std::string pdfRequests = "/quorv-api/rs/api/fulltext/ft1";
  // The last document of the only batch, so every other transfer has started before it fails.
  world.setFaults(R"({"failBurst": 100000, "failStatus": 503, "faultMatch": "pid=PID000000029"})");
  auto task = world.makeTask(1, "failing", "sample=" + std::to_string(kDocuments), kDocuments, kContentPdf);
  world.run(task);
  world.setFaults(R"({"failBurst": 0, "failStatus": 500, "retryAfter": 0, "faultMatch": ""})");
  ASSERT_EQ(task->iDownStatus, kTaskFailed);
  EXPECT_FALSE(task->strMsg.get().empty());
  const ContentCount failed = task->mapContentCount.get().at("pdf");
  EXPECT_EQ(failed.iSel, kDocuments);
  EXPECT_EQ(failed.iFail, 1);
  EXPECT_EQ(failed.iOk + failed.iFail, kDocuments);
  {
    CppSQLite3DB db(world.settings.databaseKey);
    db.open(task->strDesFullPath);
    const auto missing = world.taskDb.ListMissingDocuments(db, task->strDownID, kContentPdf, 100);
    ASSERT_TRUE(missing);
    std::vector<std::string> failedNumbers;
    for (const auto& document : *missing)
      if (document.failed) failedNumbers.push_back(document.publicationNumber);
    const auto rows = ReadRows(task->strDesFullPath, world.settings.databaseKey);
    EXPECT_EQ(failedNumbers, std::vector<std::string>{rows.at("PID000000029").publicationNumber});
  }

  const int before = world.requestsUnder(pdfRequests);
  task->iDownStatus = kTaskRunning;
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  EXPECT_EQ(world.requestsUnder(pdfRequests) - before, 1);
  const ContentCount done = task->mapContentCount.get().at("pdf");
  EXPECT_EQ(done.iFail, 0);
  EXPECT_EQ(done.iOk, kDocuments);
}

TEST_F(TopicExecutorTest, AboveThreeHundredThousandHitsSplitsByDateAndListsEachDocumentOnce) {
  constexpr int kDocuments = kMaxHitsPerExpression + 1;
  // The list alone: fetching content for 300 001 documents would only repeat what the smaller tasks show.
  auto task = world.makeTask(1, "split", "sample=" + std::to_string(kDocuments), kDocuments, 0);
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  const auto searches = world.searches();
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ(searches[0], DateRangeExpression(task->strSrchExpr, kSplitStartDate,
                                             SplitMidpoint(kSplitStartDate, TodayText())));
  for (const auto& search : searches)
    EXPECT_NE(search, task->strSrchExpr) << "the whole expression was paged";
  const auto rows = ReadRows(task->strDesFullPath, world.settings.databaseKey);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kDocuments));
  EXPECT_EQ(task->iSumPat, kDocuments);
}

TEST_F(TopicExecutorTest, ADateRangeThatCannotBeCountedFailsTheTaskInsteadOfShorteningIt) {
  constexpr int kDocuments = kMaxHitsPerExpression + 1;
  // Only the one-row count requests fail, and for longer than every retry of both attempts.
  world.setFaults(R"({"failBurst": 100, "faultMatch": "search/sf1"})");
  auto task = world.makeTask(1, "uncounted", "sample=" + std::to_string(kDocuments), kDocuments, kContentAbs);
  world.run(task);
  world.setFaults(R"({"failBurst": 0, "faultMatch": ""})");
  EXPECT_EQ(task->iDownStatus, kTaskFailed);
  EXPECT_TRUE(task->strMsg.get().starts_with("检索失败")) << task->strMsg.get();
  EXPECT_EQ(task->iSumPat, kDocuments);
  EXPECT_TRUE(ReadRows(task->strDesFullPath, world.settings.databaseKey).empty());
}

}  // namespace
}  // namespace kelda::test
