// Topic and package tasks under the sample service's faults, pauses and quotas.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "executor_fixture.h"
#include "platform/disk_space.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

class ExecutorFaultTest : public ::testing::Test {
 protected:
  Sandbox box;
  SampleService service;
  ExecutorWorld world{box, service.baseUrl()};
};

// Each fault leaves the task able to finish: at once where the engine recovers by itself (token renewal),
// otherwise through the run's second attempt and, where both attempts meet the fault, further runs as the
// page would start them. The stored data is then whole and true to the service.
TEST_F(ExecutorFaultTest, TasksFinishWithWholeDataUnderServiceFaults) {
  struct Case {
    const char* name;
    const char* faults;
    int documents;
    int maxRuns;
  };
  const Case cases[] = {
      {"token expiry", R"({"tokenLife": 7})", 150, 1},
      {"HTTP 500", R"({"failEvery": 9})", 150, 30},
      {"dropped bodies", R"({"dropEvery": 4})", 40, 30},
  };
  constexpr int kContent = kContentAbs | kContentPdf | kContentXml | kContentCit | kContentFam;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.setFaults(c.faults);
    auto task = world.makeTask(1, std::string("fault") + std::to_string(&c - cases),
                               "sample=" + std::to_string(c.documents), c.documents, kContent);
    int runs = 0;
    while (runs < c.maxRuns && task->iDownStatus != kTaskCompleted) {
      world.run(task);
      ++runs;
    }
    world.setFaults(R"({"tokenLife": 0, "failEvery": 0, "dropEvery": 0})");
    ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get() << " after " << runs << " runs";
    ExpectTaskMatchesService(world, *task, c.documents, nullptr);
  }
}

TEST_F(ExecutorFaultTest, NoLegalDataMarksTheBatchNotAvailable) {
  // Numbers the service does not know: the list cannot be resolved, no request returns them, and both the
  // by-number requests and the legal-status request answer "no data". The task still ends.
  std::vector<StoredNumber> numbers;
  for (const char* number : {"XX0000001A", "XX0000002A", "XX0000003A"})
    numbers.push_back({"", "", "", number, "", "", "", 0});
  auto task =
      world.makeTask(kKindPublicationNumbers, "unknown", "", 3, kContentAbs | kContentPrs | kContentCit);
  {
    CppSQLite3DB db(world.settings.databaseKey);
    NullErrorReporter nobody;
    ASSERT_TRUE(OpenTopicDB(task->strDesFullPath, db, nobody));
    std::string err;
    ASSERT_EQ(world.taskDb.PatPubAppNumToDB(db, numbers, task->strDownID, err), 0) << err;
  }
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  const auto rows = ReadTable(task->strDesFullPath, world.settings.databaseKey,
                              "select bok_abs, bok_prs, bok_cit from down_task");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows)
    EXPECT_EQ(row,
              "3\x1f"
              "3\x1f"
              "3\x1f");
}

TEST_F(ExecutorFaultTest, UsedUpQuotaFailsTheTaskBeforeAnyContentRequest) {
  world.quotas.setValue(kMaxCntOnBIB, world.quotas.value(kCntOnBIB));
  world.resetLog();
  auto task = world.makeTask(1, "quota", "sample=60", 60, kContentAbs);
  world.run(task);
  EXPECT_EQ(task->iDownStatus, kTaskFailed);
  EXPECT_EQ(task->strMsg.get(), "著录项下载超出权限上限:" + std::to_string(world.quotas.value(kMaxCntOnBIB)));
  EXPECT_TRUE(world.reports("sendpubnolist").empty());
  EXPECT_TRUE(ReadTable(task->strDesFullPath, world.settings.databaseKey, "select pid from patent").empty());
  // Failed without a retry: no topic report of a failure, since the quota is no fault of the run.
  EXPECT_TRUE(world.reports("sendexprandtopicstatus").empty());
}

TEST_F(ExecutorFaultTest, PauseDuringAPdfTransferKeepsTheDocumentPending) {
  auto task = world.makeTask(1, "pause", "sample=4", 4, kContentPdf);
  world.setFaults(R"({"throttle": 200})");
  std::thread runner([&] { world.run(task); });
  const std::string pdfFolder = world.root + "tasks/pause/PDF/";
  std::string partial;
  const bool transferring = waitFor([&] {
    for (const auto& [path, content] : ReadFiles(pdfFolder))
      if (path.ends_with(".PDF.part")) partial = path;
    return !partial.empty();
  });
  task->iDownStatus = kTaskPaused;
  runner.join();
  ASSERT_TRUE(transferring);
  EXPECT_EQ(task->iDownStatus, kTaskPaused);
  const std::string number = std::filesystem::path(partial).stem().stem().string();
  const auto rows = ReadTable(task->strDesFullPath, world.settings.databaseKey,
                              "select bok_pdf from down_task where publication_number = '" + number + "'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "0\x1f");
  EXPECT_FALSE(std::filesystem::exists(pdfFolder + partial));
  EXPECT_FALSE(std::filesystem::exists(pdfFolder + partial.substr(0, partial.size() - 5)));

  world.setFaults(R"({"throttle": 0})");
  world.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  ExpectTaskMatchesService(world, *task, 4, nullptr);
}

// A real full disk: the task's folder on a small tmpfs, filled up to a little more than what the engine keeps
// free, so that the run stops at once or part-way. Where the test may not mount one it is skipped; the fault
// table's "disk fills" rows cover the same steps through the free space the engine reads.
TEST_F(ExecutorFaultTest, AFullDiskIsNamedAndTheTaskResumesOnceSpaceIsFree) {
  const std::string disk = box.folderText() + "small-disk";
  std::filesystem::create_directories(disk);
  if (geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=24m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Declared before the world, so that its databases are closed before the disk goes.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  ExecutorWorld small(disk + "/", service.baseUrl());
  const auto free = [&] {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(disk.c_str(), &info), 0);
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  };
  struct Case {
    const char* name;
    // Free beyond the reserve when the run starts (below it when negative); the whole task takes about
    // 500 KiB.
    int64_t room;
    bool storesSome;
  };
  const Case cases[] = {{"full from the start", -64 * 1024, false},
                        {"fills during the run", 256 * 1024, true}};
  constexpr int kContent = kContentAbs | kContentPdf | kContentXml | kContentCit | kContentFam;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto countsBefore = small.serviceCounts();
    const std::string id = std::string("full") + std::to_string(&c - cases);
    auto task = small.makeTask(1, id, "sample=60", 60, kContent);
    std::filesystem::create_directories(small.root + "tasks/" + id);
    const uint64_t filler =
        free() - static_cast<uint64_t>(static_cast<int64_t>(small.context.diskReserve) + c.room);
    {
      std::ofstream out(disk + "/filler", std::ios::binary);
      const std::string block(1 << 20, 'x');
      for (uint64_t written = 0; written < filler; written += block.size())
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<uint64_t>(block.size(), filler - written)));
    }
    ASSERT_LT(free(),
              static_cast<uint64_t>(static_cast<int64_t>(small.context.diskReserve) + c.room + 64 * 1024));
    // The counts shown at each look at the free space, which the file system answers.
    std::vector<ContentCountMap> shown;
    small.context.freeSpace = [&](const std::string& folder) {
      shown.push_back(task->mapContentCount.get());
      return AvailableBytes(folder);
    };
    small.run(task);
    small.context.freeSpace = {};
    EXPECT_EQ(task->iDownStatus, kTaskFailed);
    EXPECT_EQ(task->strMsg.get(), "磁盘空间不足：" + small.root + "tasks/" + id);
    shown.push_back(task->mapContentCount.get());
    int stored = 0;
    for (const auto& [type, count] : shown.back()) stored += count.iOk;
    EXPECT_EQ(stored > 0, c.storesSome) << stored;
    for (size_t i = 1; i < shown.size(); ++i)
      for (const auto& [type, count] : shown[i - 1])
        EXPECT_LE(count.iOk, shown[i].at(type).iOk) << type << " went back";

    std::filesystem::remove(disk + "/filler");
    task->strMsg.set("");
    small.run(task);
    ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
    ExpectTaskMatchesService(small, *task, 60, &countsBefore);
    small.resetLog();
  }
}

// ---- Packages ----

struct Package {
  std::string url;
  std::string content;
};

Package FirstPackage(ExecutorWorld& world) {
  std::string body;
  std::string err;
  EXPECT_EQ(world.transport.Pub_Get(world.serviceUrl + "files/", body, err), 0) << err;
  Json::Value root;
  std::istringstream(body) >> root;
  Package package;
  package.url = root["packages"][0]["zips"][0]["url"].asString();
  EXPECT_EQ(world.transport.Pub_Get(package.url, package.content, err), 0) << err;
  return package;
}

std::shared_ptr<TaskInfoNew> PackageTask(ExecutorWorld& world, const Package& package,
                                         const std::string& id) {
  auto task = world.makeTask(2, id, "", 0, 0);
  task->strDownUrl = package.url;
  task->strFileDes = "week " + id;
  task->rDlTotal = std::ceil(package.content.size() / 1024.0);
  std::filesystem::create_directories(world.root + "tasks/" + id);
  return task;
}

TEST_F(ExecutorFaultTest, PackageResumesFromItsBytesAndEndsWhole) {
  const Package package = FirstPackage(world);
  ASSERT_GT(package.content.size(), 1000u);
  struct Case {
    const char* name;
    const char* faults;
    std::string localBytes;
  };
  const Case cases[] = {
      {"fresh", "{}", ""},
      {"resumed", "{}", package.content.substr(0, package.content.size() / 2)},
      {"ranges ignored", R"({"ignoreRanges": true})", package.content.substr(0, package.content.size() / 2)},
      // Bytes of another file: the range answer does not continue them, so the transfer starts over.
      {"other file", R"({"ignoreRanges": true})", std::string(package.content.size() / 2, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.setFaults(c.faults);
    world.resetLog();
    const int before = world.quotas.CntOnZipFile();
    auto task = PackageTask(world, package, std::string("zip") + std::to_string(&c - cases));
    if (!c.localBytes.empty()) writeFile(task->strDesFullPath + ".part", c.localBytes);
    world.run(task);
    EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
    EXPECT_EQ(readFile(task->strDesFullPath), package.content);
    EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath + ".part"));
    const auto reports = world.reports("weekupdatedowninfo");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"].asInt(), 1);
    EXPECT_EQ(world.quotas.CntOnZipFile(), before + 1);
    EXPECT_EQ(world.serviceCounts().at("CntOnZipFile"), world.quotas.CntOnZipFile());
  }
  world.setFaults(R"({"ignoreRanges": false})");
}

TEST_F(ExecutorFaultTest, PackageMakesItsTargetFolder) {
  const Package package = FirstPackage(world);
  auto task = PackageTask(world, package, "zipfolder");
  task->strDesFullPath = world.root + "not/yet/there/week.zip";
  world.run(task);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  EXPECT_EQ(readFile(task->strDesFullPath), package.content);

  // A folder that cannot be made fails the task with a message instead of a transfer error.
  writeFile(world.root + "a-file", "not a folder");
  auto blocked = PackageTask(world, package, "zipblocked");
  blocked->strDesFullPath = world.root + "a-file/week.zip";
  world.run(blocked);
  EXPECT_EQ(blocked->iDownStatus, kTaskFailed);
  EXPECT_NE(blocked->strMsg.get().find("a-file"), std::string::npos) << blocked->strMsg.get();
}

TEST_F(ExecutorFaultTest, PackagePausedMidTransferResumesWhole) {
  const Package package = FirstPackage(world);
  auto task = PackageTask(world, package, "zippause");
  world.setFaults(R"({"throttle": 2000})");
  std::thread runner([&] { world.run(task); });
  const bool started = waitFor([&] { return task->dblHaveRun > 0; });
  task->iDownStatus = kTaskPaused;
  runner.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(task->iDownStatus, kTaskPaused);
  EXPECT_TRUE(world.reports("weekupdatedowninfo").empty());
  // Only a whole package has the package's name.
  EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath));
  const auto partial = std::filesystem::file_size(task->strDesFullPath + ".part");
  EXPECT_LT(partial, package.content.size());

  world.setFaults(R"({"throttle": 0})");
  world.run(task);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  EXPECT_EQ(task->rDlHave, std::ceil(partial / 1024.0));
  EXPECT_EQ(readFile(task->strDesFullPath), package.content);
}

TEST_F(ExecutorFaultTest, PackageFailures) {
  const Package package = FirstPackage(world);
  {
    SCOPED_TRACE("quota used up");
    world.quotas.setValue(kMaxCntOnZipFile, world.quotas.CntOnZipFile());
    world.resetLog();
    auto task = PackageTask(world, package, "zipquota");
    world.run(task);
    EXPECT_EQ(task->iDownStatus, kTaskFailed);
    EXPECT_EQ(task->strMsg.get(),
              "下载失败，超出周更新最大下载量: " + std::to_string(world.quotas.MaxCntOnZipFile()));
    EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath));
    EXPECT_TRUE(world.reports("weekupdatedowninfo").empty());
    world.quotas.setValue(kMaxCntOnZipFile, 1000);
  }
  {
    SCOPED_TRACE("no such file");
    auto task = PackageTask(world, package, "zipmissing");
    task->strDownUrl = world.serviceUrl + "files/packages/missing.zip";
    world.run(task);
    EXPECT_EQ(task->iDownStatus, kTaskFailed);
    EXPECT_TRUE(task->strMsg.get().starts_with("文件已经不存在，不能继续下载:")) << task->strMsg.get();
    EXPECT_TRUE(world.reports("weekupdatedowninfo").empty());
  }
  {
    SCOPED_TRACE("connection refused twice");
    auto task = PackageTask(world, package, "zipdown");
    task->strDownUrl = "http://127.0.0.1:1/files/packages/x.zip";
    world.run(task);
    EXPECT_EQ(task->iDownStatus, kTaskFailed);
    const auto reports = world.reports("weekupdatedowninfo");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["status"].asInt(), 2);
  }
}

// A package task completes only with the file the server holds, byte for byte, whatever is on disk before and
// however the server behaves; where it cannot get there it fails.
TEST_F(ExecutorFaultTest, PackageCompletesOnlyWithAByteIdenticalFile) {
  const Package package = FirstPackage(world);
  ASSERT_GT(package.content.size(), 1000u);
  const std::string half = package.content.substr(0, package.content.size() / 2);
  const std::string shortByAFewBytes = package.content.substr(0, package.content.size() - 300);
  struct Case {
    const char* name;
    std::string localBytes;
    int version;  // of the file on the server
    const char* faults;
    bool reachable;
    bool mustComplete;
  };
  const Case cases[] = {
      {"short file, server gone", shortByAFewBytes, 0, "{}", false, false},
      {"whole file, server gone", package.content, 0, "{}", false, false},
      // The half comes from an earlier attempt of this task (cut off), so its origin is known.
      {"half, file changed on the server", "", 1, "{}", true, true},
      {"half, bodies cut", half, 0, R"({"dropEvery": 2})", true, true},
      {"half, short 5xx burst", half, 0, R"({"failBurst": 3})", true, true},
      {"half, server keeps failing", half, 0, R"({"failBurst": 1000})", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.setFaults(R"({"fileVersion": )" + std::to_string(c.version) + "}");
    std::string expected;
    std::string err;
    ASSERT_EQ(world.transport.Pub_Get(package.url, expected, err), 0) << err;
    world.setFaults(c.faults);
    auto task = PackageTask(world, package, std::string("zipbytes") + std::to_string(&c - cases));
    if (!c.reachable) task->strDownUrl = "http://127.0.0.1:1/files/packages/x.zip";
    if (c.localBytes.empty() && c.version != 0) {
      world.setFaults(R"({"fileVersion": 0, "dropEvery": 1})");
      world.run(task);
      world.setFaults(R"({"dropEvery": 0, "fileVersion": )" + std::to_string(c.version) + "}");
      ASSERT_EQ(task->iDownStatus, kTaskFailed);
      ASSERT_GT(std::filesystem::file_size(task->strDesFullPath + ".part"), 0u);
      EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath)) << "a cut package under its own name";
      task->strMsg.set("");
    } else {
      writeFile(task->strDesFullPath + ".part", c.localBytes);
    }
    world.run(task);
    world.setFaults(R"({"fileVersion": 0, "dropEvery": 0, "failBurst": 0})");
    if (c.mustComplete) {
      EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
    }
    if (task->iDownStatus == kTaskCompleted) {
      EXPECT_TRUE(readFile(task->strDesFullPath) == expected)
          << "completed with another file than the server's";
    } else {
      EXPECT_EQ(task->iDownStatus, kTaskFailed);
      EXPECT_FALSE(task->strMsg.get().empty());
      EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath)) << "a failed package under its own name";
    }
  }
}

// A transfer cut under the package's own name, its ETag beside it, is taken up as the partial file: the
// package's name is free until the file is whole, and nothing is left beside it.
TEST_F(ExecutorFaultTest, PackageCutUnderItsOwnNameGoesOnAsThePartialFile) {
  const Package package = FirstPackage(world);
  world.setFaults(R"({"dropEvery": 1})");
  auto task = PackageTask(world, package, "zipcut");
  world.run(task);
  world.setFaults(R"({"dropEvery": 0})");
  ASSERT_EQ(task->iDownStatus, kTaskFailed);
  const std::string partial = task->strDesFullPath + ".part";
  ASSERT_TRUE(std::filesystem::exists(partial + ".etag"));
  std::filesystem::rename(partial, task->strDesFullPath);
  std::filesystem::rename(partial + ".etag", task->strDesFullPath + ".etag");

  task->strMsg.set("");
  world.run(task);
  EXPECT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
  EXPECT_EQ(readFile(task->strDesFullPath), package.content);
  for (const char* left : {".etag", ".part", ".part.etag"})
    EXPECT_FALSE(std::filesystem::exists(task->strDesFullPath + left)) << left;
}

// The service's counters grow by exactly the documents stored, however its report requests fail: a report
// that did not reach the service is kept and sent later, one that reached it (an HTTP 200, even with an
// answer that cannot be read) is never sent again. The local counters follow the service's.
TEST_F(ExecutorFaultTest, CountersMatchACleanRunDespiteFailingReports) {
  constexpr int kContent = kContentAbs | kContentXml | kContentPrs | kContentPdf | kContentCit | kContentFam;
  const auto delta = [](const std::map<std::string, int>& before, const std::map<std::string, int>& after) {
    std::map<std::string, int> out;
    for (const auto& [name, value] : after) out[name] = value - before.at(name);
    return out;
  };
  const auto expectLocalCountersFollow = [&] {
    const auto counts = world.serviceCounts();
    for (int bit : {kContentAbs, kContentPdf, kContentXml, kContentPrs, kContentCit, kContentFam}) {
      const auto* content = ContentTypeOfBit(bit);
      EXPECT_EQ(world.quotas.value(kCntOnBIB + content->quotaKind), counts.at(CounterOfContent(bit)))
          << CounterOfContent(bit);
    }
  };
  auto before = world.serviceCounts();
  auto clean = world.makeTask(1, "clean", "sample=60", 60, kContent);
  world.run(clean);
  ASSERT_EQ(clean->iDownStatus, kTaskCompleted) << clean->strMsg.get();
  const auto cleanDelta = delta(before, world.serviceCounts());

  struct Fault {
    const char* name;
    const char* faults;
    // Every report reaches the service in the first run, so its counts are whole at once.
    bool wholeAtOnce;
  };
  const Fault faults[] = {
      {"every third report fails", R"({"failEvery": 3, "faultMatch": "sendpubnolist"})", false},
      {"every second answer unreadable", R"({"badJsonEvery": 2, "faultMatch": "sendpubnolist"})", true},
      {"every answer unreadable", R"({"badJsonEvery": 1, "faultMatch": "sendpubnolist"})", true},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    before = world.serviceCounts();
    world.setFaults(fault.faults);
    auto faulty =
        world.makeTask(1, std::string("faulty") + std::to_string(&fault - faults), "sample=60", 60, kContent);
    world.run(faulty);
    world.setFaults(R"({"failEvery": 0, "badJsonEvery": 0, "faultMatch": ""})");
    ASSERT_EQ(faulty->iDownStatus, kTaskCompleted) << faulty->strMsg.get();
    if (fault.wholeAtOnce) {
      EXPECT_EQ(delta(before, world.serviceCounts()), cleanDelta)
          << "a report that reached the service again";
      EXPECT_EQ(faulty->iReportsWaiting, 0);
    }
    // Whatever the service did not accept is still kept, and the next run of the task delivers it.
    world.run(faulty);
    EXPECT_EQ(delta(before, world.serviceCounts()), cleanDelta);
    world.run(faulty);
    EXPECT_EQ(delta(before, world.serviceCounts()), cleanDelta) << "a report was sent twice";
    EXPECT_EQ(faulty->iReportsWaiting, 0);
    expectLocalCountersFollow();
  }
}

}  // namespace
}  // namespace kelda::test
