// Each content step under each kind of passing service failure. A task may end "completed" only with exactly
// the data of an uninterrupted run; otherwise it ends failed with a message, and resuming it once the fault
// is gone reaches that data. "Completed" with a document missing is the fault these tests exist to catch.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

constexpr int kDocuments = 60;

struct Step {
  const char* name;
  int type;
  // Text that only this step's requests carry, for the service's faultMatch.
  const char* match;
  // What the step stores beside the rows, compared with the reference.
  const char* table;
};

const Step kSteps[] = {
    {"abs", kContentAbs, "displayCols=Basic", "select pid, title, abs from patent order by pid"},
    {"xml", kContentXml, "ClaimsPath", nullptr},
    {"prs", kContentPrs, "displayCols=Legal", "select * from patent_prs order by prs_id, pid"},
    {"pdf", kContentPdf, "fulltext/ft1", nullptr},
    {"cit", kContentCit, "displayCols=CitePubNo",
     "select pid, citePubNo from patent where citePubNo != '' order by pid"},
    {"fam", kContentFam, "displayCols=Family",
     "select pid, familyNo from patent where familyNo != '' order by pid"},
};

// One type's share of a task's data: each document's status (and file path) and the files and records it
// left.
struct StepData {
  std::map<std::string, std::string> rows;
  std::map<std::string, std::string> files;
  std::vector<std::string> records;
  friend bool operator==(const StepData&, const StepData&) = default;
};

StepData DataOf(const std::string& databasePath, const std::string& key, const Step& step) {
  StepData data;
  for (const auto& [pid, row] : ReadRows(databasePath, key)) {
    std::string text = std::to_string(StatusOf(row, step.type));
    if (step.type == kContentPdf) text += " " + row.pdfPath;
    if (step.type == kContentXml) text += " " + row.xmlPath;
    data.rows[pid] = text;
  }
  const std::string folder = std::filesystem::path(databasePath).parent_path().string() + "/";
  if (step.type == kContentPdf) data.files = ReadFiles(folder + "PDF/");
  if (step.type == kContentXml) data.files = ReadFiles(folder + "XML/");
  if (step.table) data.records = ReadTable(databasePath, key, step.table);
  return data;
}

class ExecutorFaultTableTest : public ::testing::Test {
 protected:
  // The data of a step after an uninterrupted run against the same service (the XML texts name its address).
  const StepData& Reference(const Step& step) {
    auto found = m_references.find(step.type);
    if (found != m_references.end()) return found->second;
    const std::string root = box.folderText() + "reference-" + step.name + "/";
    std::filesystem::create_directories(root);
    ExecutorWorld world(root, service->baseUrl());
    auto task = world.makeTask(1, "reference", "sample=" + std::to_string(kDocuments), kDocuments, step.type);
    world.run(task);
    EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
    return m_references[step.type] = DataOf(task->strDesFullPath, world.settings.databaseKey, step);
  }

  Sandbox box;
  std::unique_ptr<SampleService> service = std::make_unique<SampleService>();
  std::map<int, StepData> m_references;
};

TEST_F(ExecutorFaultTableTest, EveryStepEndsCompleteOrFailedWithAMessageAndResumesToTheReference) {
  struct Fault {
    const char* name;
    // The faults of the step's requests, with %s for the step's match text; empty for a stopped service.
    const char* faults;
    // The fault outlasts every retry, so the task cannot complete.
    bool mustFail;
    // The fault ends within the step's own retries, so the first run completes.
    bool mustComplete;
    // Only for steps that fetch files, or only for steps whose answers are JSON.
    bool filesOnly;
    bool jsonOnly;
    // The disk fills in the middle of the step (the free space the engine reads drops to nothing): the task
    // fails naming the full disk, without its counts ever going back, and resumes once space is free.
    bool diskFills;
  };
  const Fault faults[] = {
      {"short 5xx burst", R"({"failBurst": 3, "faultMatch": "%s"})", false, true, false, false, false},
      // Long enough for both attempts of a run with every transfer of the pool retrying at once.
      {"long 5xx burst", R"({"failBurst": 100, "faultMatch": "%s"})", true, false, false, false, false},
      {"malformed JSON", R"({"badJsonEvery": 2, "faultMatch": "%s"})", false, false, false, true, false},
      {"cut bodies", R"({"dropEvery": 2})", false, false, true, false, false},
      {"service stopped", "", true, false, false, false, false},
      {"disk fills", "{}", true, false, false, false, true},
  };
  const std::string clear = R"({"failBurst": 0, "badJsonEvery": 0, "dropEvery": 0, "faultMatch": ""})";
  for (const auto& step : kSteps) {
    const StepData& reference = Reference(step);
    for (const auto& fault : faults) {
      if ((fault.filesOnly && step.type != kContentPdf) || (fault.jsonOnly && step.type == kContentPdf))
        continue;
      SCOPED_TRACE(std::string(step.name) + " / " + fault.name);
      const std::string id = std::string(step.name) + "-" + std::to_string(&fault - faults);
      std::filesystem::create_directories(box.folderText() + id);
      ExecutorWorld world(box.folderText() + id + "/", service->baseUrl());
      auto task = world.makeTask(1, id, "sample=" + std::to_string(kDocuments), kDocuments, step.type);
      const int port = service->port();
      auto countsBefore = world.serviceCounts();
      // Reads of the free space, and the step's done count at each of them.
      int probes = 0;
      std::vector<int> done;
      if (fault.diskFills) {
        // The space is read before each batch and each PDF: the disk fills after the first batch, or after a
        // dozen PDFs of the first.
        const int full = step.type == kContentPdf ? kDocuments / 4 : 2;
        world.context.freeSpace = [&, full](const std::string&) -> std::optional<uint64_t> {
          const auto counts = task->mapContentCount.get();
          const auto found = counts.find(ContentTypeOfBit(step.type)->key);
          done.push_back(found == counts.end() ? 0 : found->second.iOk);
          return ++probes > full ? 0 : uint64_t{1} << 40;
        };
      }
      if (*fault.faults) {
        char text[256];
        std::snprintf(text, sizeof text, fault.faults, step.match);
        world.setFaults(text);
      } else {
        // The document list is built while the service runs, so that the step itself meets the stopped
        // service.
        task->iByteCheck = 0;
        world.run(task);
        ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
        task->iByteCheck = step.type;
        service.reset();
      }
      world.run(task);
      if (*fault.faults) {
        world.setFaults(clear);
      } else {
        service = std::make_unique<SampleService>(std::vector<std::string>{"--port", std::to_string(port)});
        ASSERT_EQ(service->port(), port);
        // A new service counts from nothing; the reports of the stopped run wait in the task.
        countsBefore = world.serviceCounts();
      }
      if (fault.diskFills) {
        world.context.freeSpace = {};
        EXPECT_EQ(task->strMsg.get(),
                  "磁盘空间不足：" + std::filesystem::path(task->strDesFullPath).parent_path().string());
        const auto counts = task->mapContentCount.get();
        done.push_back(counts.at(ContentTypeOfBit(step.type)->key).iOk);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << "a count went back";
        EXPECT_GT(done.back(), 0) << "the disk filled before the step stored anything";
      }
      if (fault.mustFail) {
        EXPECT_EQ(task->iDownStatus, kTaskFailed);
      }
      if (fault.mustComplete) {
        EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
      }
      if (task->iDownStatus != kTaskCompleted) {
        EXPECT_EQ(task->iDownStatus, kTaskFailed);
        EXPECT_FALSE(task->strMsg.get().empty());
        task->strMsg.set("");
        world.run(task);
        ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
      }
      EXPECT_TRUE(DataOf(task->strDesFullPath, world.settings.databaseKey, step) == reference)
          << "completed with data unlike an uninterrupted run";
      EXPECT_NE(task->iByteCheck & DoneBit(step.type), 0);
      // The service counted each document delivered once.
      int delivered = 0;
      for (const auto& [pid, row] : ReadRows(task->strDesFullPath, world.settings.databaseKey))
        delivered += StatusOf(row, step.type) == 1 ? 1 : 0;
      const std::string counter = CounterOfContent(step.type);
      EXPECT_EQ(world.serviceCounts().at(counter) - countsBefore.at(counter), delivered) << counter;
      EXPECT_EQ(task->iReportsWaiting, 0);
    }
  }
}

TEST_F(ExecutorFaultTableTest, AMissingPdfIsNotAvailableWithoutASignIn) {
  ExecutorWorld world(box, service->baseUrl());
  world.resetLog();
  auto task = world.makeTask(1, "missing", "sample=" + std::to_string(kDocuments), kDocuments, kContentPdf);
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  int missing = 0;
  for (const auto& [pid, row] : ReadRows(task->strDesFullPath, world.settings.databaseKey))
    missing += row.pdf == 3 ? 1 : 0;
  ASSERT_GT(missing, 0) << "the sample holds no document without a PDF";
  EXPECT_EQ(world.sampleLog()["signIns"].size(), 0u);

  // An expired token is renewed: one sign-in, and the run completes.
  world.setFaults(R"({"tokenLife": 5})");
  auto again = world.makeTask(1, "expiring", "sample=8", 8, kContentPdf);
  world.run(again);
  world.setFaults(R"({"tokenLife": 0})");
  EXPECT_EQ(again->iDownStatus, kTaskCompleted) << again->strMsg.get();
  EXPECT_GE(world.sampleLog()["signIns"].size(), 1u);
}

TEST_F(ExecutorFaultTableTest, ARefusedRequestGoesOutOnceAndAThrottledOneWaitsWhatTheServiceAsks) {
  ExecutorWorld world(box, service->baseUrl());
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
  world.context.wait = [&](std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex);
    waits.push_back(pause);
    return false;
  };
  const std::string records = "/quorv-api/rs/api/download/dl2";
  const auto requestsWith = [&](const char* faults, const std::string& id, int status) {
    world.setFaults(faults);
    const int before = world.requestsUnder(records);
    auto task = world.makeTask(1, id, "sample=" + std::to_string(kDocuments), kDocuments, kContentAbs);
    world.run(task);
    world.setFaults(R"({"failBurst": 0, "failStatus": 500, "retryAfter": 0, "faultMatch": ""})");
    EXPECT_EQ(task->iDownStatus, status) << id << ": " << task->strMsg.get();
    return world.requestsUnder(records) - before;
  };
  const int clean = requestsWith("{}", "clean", kTaskCompleted);
  const int refused = requestsWith(
      R"({"failBurst": 1000, "failStatus": 403, "faultMatch": "displayCols=Basic"})", "refused", kTaskFailed);
  const int failing = requestsWith(
      R"({"failBurst": 1000, "failStatus": 503, "faultMatch": "displayCols=Basic"})", "failing", kTaskFailed);
  ASSERT_GT(clean, 0);
  EXPECT_EQ(refused, 2 * clean) << "each request once in each of the run's two attempts";
  EXPECT_EQ(failing, refused * world.context.pauses.requestAttempts);

  world.setFaults(
      R"({"failBurst": 2, "failStatus": 429, "retryAfter": 9, "faultMatch": "displayCols=Basic"})");
  auto task = world.makeTask(1, "throttled", "sample=" + std::to_string(kDocuments), kDocuments, kContentAbs);
  world.run(task);
  world.setFaults(R"({"failBurst": 0, "failStatus": 500, "retryAfter": 0, "faultMatch": ""})");
  EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  std::lock_guard lock(mutex);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(9)));
}

}  // namespace
}  // namespace kelda::test
