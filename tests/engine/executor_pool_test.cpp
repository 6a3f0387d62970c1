// Content steps with their transfers, record requests and usage reports overlapped: the quota holds at its
// edge however many requests run at once, and a pause ends the pooled work promptly with every row right.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/topic_run.h"
#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

Settings WithTransfers(int transfers) {
  Settings settings;
  settings.transfers = transfers;
  return settings;
}

// Where the service answers record requests by publication numbers.
constexpr const char* kRecordRequests = "/quorv-api/rs/api/download/dl2/";

int CountStatus(const std::map<std::string, DocumentRow>& rows, int type, int status) {
  int count = 0;
  for (const auto& [pid, row] : rows) count += StatusOf(row, type) == status ? 1 : 0;
  return count;
}

TEST(ExecutorPoolTest, AtTheQuotasEdgeNoMoreIsFetchedOrCountedThanItAllows) {
  struct Case {
    const char* name;
    int type;
    int maximum, counter;
    int documents;
    int allowed;
    int transfers;
  };
  // The allowances cut through a batch, through the batches fetched together, and leave one document.
  const Case cases[] = {
      {"pdf, pooled", kContentPdf, kMaxCntOnPDF, kCntOnPDF, 30, 7, 4},
      {"pdf, one at a time", kContentPdf, kMaxCntOnPDF, kCntOnPDF, 30, 7, 1},
      {"pdf, one left", kContentPdf, kMaxCntOnPDF, kCntOnPDF, 12, 1, 4},
      {"abs, batches together", kContentAbs, kMaxCntOnBIB, kCntOnBIB, 180, 120, 4},
      {"xml, inside a batch", kContentXml, kMaxCntOnXML, kCntOnXML, 80, 33, 4},
      {"prs, batches together", kContentPrs, kMaxCntOnPRS, kCntOnPRS, 150, 101, 3},
  };
  Sandbox box;
  SampleService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = box.folderText() + std::to_string(&c - cases) + "/";
    std::filesystem::create_directories(root);
    ExecutorWorld world(root, service.baseUrl(), WithTransfers(c.transfers));
    world.quotas.setValue(c.maximum, world.quotas.value(c.counter) + c.allowed);
    const auto countsBefore = world.serviceCounts();
    auto task = world.makeTask(1, "edge", "sample=" + std::to_string(c.documents), c.documents, c.type);
    world.run(task);

    EXPECT_EQ(task->iDownStatus, kTaskFailed);
    EXPECT_EQ(task->strMsg.get(), QuotaText(c.type, world.quotas.value(c.maximum)));
    const auto rows = ReadRows(task->strDesFullPath, world.settings.databaseKey);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.documents));
    // Stored is what the service delivered; documents it has nothing for are no usage.
    EXPECT_EQ(CountStatus(rows, c.type, 1), c.allowed);
    const std::string name = CounterOfContent(c.type);
    EXPECT_EQ(world.serviceCounts().at(name) - countsBefore.at(name), c.allowed) << name;
    EXPECT_EQ(world.quotas.value(c.counter), world.quotas.value(c.maximum));
  }
}

// Records fetched ahead for the batches read together are the ones each batch then uses: a pooled run asks
// the service exactly as often as a run that asks one batch at a time (an answer fetched ahead under another
// key would go unused, and every batch would be asked for twice).
TEST(ExecutorPoolTest, RecordsFetchedAheadAreNotAskedForAgain) {
  constexpr int kDocuments = 180;
  Sandbox box;
  SampleService service;
  for (const int type : {kContentAbs, kContentXml, kContentPrs, kContentCit, kContentFam}) {
    SCOPED_TRACE(CounterOfContent(type));
    int requests[2] = {0, 0};
    for (const int transfers : {1, 4}) {
      const std::string root =
          box.folderText() + std::to_string(type) + "-" + std::to_string(transfers) + "/";
      std::filesystem::create_directories(root);
      ExecutorWorld world(root, service.baseUrl(), WithTransfers(transfers));
      const int before = world.requestsUnder(kRecordRequests);
      auto task = world.makeTask(1, "ahead", "sample=" + std::to_string(kDocuments), kDocuments, type);
      world.run(task);
      ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
      requests[transfers == 4] = world.requestsUnder(kRecordRequests) - before;
    }
    EXPECT_GE(requests[0], (kDocuments + 49) / 50);
    EXPECT_EQ(requests[1], requests[0]);
  }
}

TEST(ExecutorPoolTest, APauseEndsThePooledTransfersWithEveryRowRight) {
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl(), WithTransfers(4));
  constexpr int kDocuments = 16;
  auto task = world.makeTask(1, "pooled", "sample=" + std::to_string(kDocuments), kDocuments, kContentPdf);
  const auto countsBefore = world.serviceCounts();
  world.setFaults(R"({"throttle": 300})");
  auto run = std::async(std::launch::async, [&] { world.run(task); });
  const std::string pdfFolder = world.root + "tasks/pooled/PDF/";
  // Several transfers under way at once is what the pool is for.
  const bool overlapping = waitFor([&] {
    int partial = 0;
    for (const auto& [path, content] : ReadFiles(pdfFolder)) partial += path.ends_with(".PDF.part") ? 1 : 0;
    return partial >= 2;
  });
  task->iDownStatus = kTaskPaused;
  // Bounded only so that a hang fails instead of blocking the suite.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  run.get();
  ASSERT_TRUE(overlapping) << "no two transfers ran at once";
  EXPECT_EQ(task->iDownStatus, kTaskPaused);

  // A document is done with its whole file, or pending with no file at all; nothing is left half way.
  const auto rows = ReadRows(task->strDesFullPath, world.settings.databaseKey);
  const auto files = ReadFiles(pdfFolder);
  for (const auto& [pid, row] : rows) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(row.pdf == 0 || row.pdf == 1 || row.pdf == 3) << row.pdf;
    if (row.pdf == 1) {
      EXPECT_TRUE(files.count(row.pdfPath.substr(4))) << row.pdfPath;
    }
  }
  for (const auto& [path, content] : files) {
    EXPECT_FALSE(path.ends_with(".part")) << path;
    bool named = false;
    for (const auto& [pid, row] : rows) named = named || (row.pdf == 1 && row.pdfPath == "PDF/" + path);
    EXPECT_TRUE(named) << "a file no row names: " << path;
  }
  EXPECT_LT(CountStatus(rows, kContentPdf, 1) + CountStatus(rows, kContentPdf, 3), kDocuments);

  world.setFaults(R"({"throttle": 0})");
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  ExpectTaskMatchesService(world, *task, kDocuments, &countsBefore);
}

// A task started again while its paused run still winds down is "waiting" while that run reaches its PDF
// step. The run must start no transfer and leave every document pending; ending its batches as if it had
// looked at them would, on the second such batch, mark every PDF not available and complete the task without
// them.
TEST(ExecutorPoolTest, ARunThatIsNoLongerRunningLeavesItsPdfsPending) {
  Sandbox box;
  SampleService service;
  ExecutorWorld world(box, service.baseUrl(), WithTransfers(4));
  constexpr int kDocuments = 12;
  auto task = world.makeTask(1, "winding", "sample=" + std::to_string(kDocuments), kDocuments, kContentPdf);
  task->iDownStatus = kTaskWaiting;
  world.topicExecutor.Execute(task);
  EXPECT_EQ(task->iDownStatus, kTaskWaiting);
  const auto rows = ReadRows(task->strDesFullPath, world.settings.databaseKey);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kDocuments));
  EXPECT_EQ(CountStatus(rows, kContentPdf, 0), kDocuments);
  EXPECT_EQ(task->iByteCheck & DoneBit(kContentPdf), 0);

  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  ExpectTaskMatchesService(world, *task, kDocuments, nullptr);
}

}  // namespace
}  // namespace kelda::test
