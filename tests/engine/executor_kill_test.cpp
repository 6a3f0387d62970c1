// A task process killed at arbitrary moments and started again ends with the same data as a run that was
// never interrupted: no document lost, stored twice or left as a partial file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "account/user_settings.h"
#include "engine/task_manager.h"
#include "executor_fixture.h"
#include "storage/task_database.h"
#include "support/sample_service.h"

extern char** environ;

namespace kelda::test {
namespace {

constexpr int kDocuments = 300;
constexpr int kContent = 0x3F;
constexpr const char* kTaskId = "killed";

pid_t StartRunner(const std::string& serviceUrl, const std::string& root, int documents = kDocuments,
                  int content = kContent) {
  std::vector<std::string> argv = {
      KELDA_TASK_RUNNER_PATH, serviceUrl, root, kTaskId, std::to_string(documents), std::to_string(content)};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child to end by itself; its exit code, or -1 when it did not end in time (it is killed then).
int WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExecutorKillTest, KilledRunsResumeToTheDataOfAnUninterruptedRun) {
  Sandbox box;
  SampleService service;
  const std::string killedRoot = box.folderText() + "killed/";
  const std::string referenceRoot = box.folderText() + "reference/";
  std::filesystem::create_directories(killedRoot);
  std::filesystem::create_directories(referenceRoot);
  ExecutorWorld observer(box.folderText() + "observer/", service.baseUrl());
  const auto reportCount = [&] { return observer.reports("sendpubnolist").size(); };
  const auto countsBefore = observer.serviceCounts();

  // Kill points spread over the task: while the list is built, then after growing numbers of stored batches
  // of the different content types. Each point is reached by a fresh process resuming the previous one's
  // work.
  // Counted from each process's start, so together they stay well inside the task's roughly 330 reports.
  // The later points fall into the PDF step, whose transfers and reports run several at once, as the
  // program runs them.
  const size_t killAfterReports[] = {0, 2, 5, 12, 30, 60, 100};
  size_t kills = 0;
  for (size_t threshold : killAfterReports) {
    SCOPED_TRACE(threshold);
    const size_t base = reportCount();
    const pid_t pid = StartRunner(service.baseUrl(), killedRoot);
    int status = 0;
    bool ended = false;
    waitFor([&] {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      return ended || reportCount() >= base + threshold;
    });
    // A task that ends before a kill point proves nothing about that point.
    if (ended) {
      ADD_FAILURE() << "the task ended before kill point " << threshold;
      break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ++kills;
  }
  EXPECT_EQ(kills, std::size(killAfterReports));
  int exitCode = -1;
  for (int attempt = 0; attempt < 3 && exitCode != 0; ++attempt)
    exitCode = WaitForExit(StartRunner(service.baseUrl(), killedRoot), std::chrono::seconds(120));
  ASSERT_EQ(exitCode, 0);
  const auto countsKilled = observer.serviceCounts();
  const size_t reportsKilled = reportCount();

  ExecutorWorld reference(referenceRoot, service.baseUrl());
  auto task = reference.makeTask(1, kTaskId, "sample=" + std::to_string(kDocuments), kDocuments, kContent);
  reference.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted);
  // No document of the killed task was counted twice. A report is taken from the queue before it is sent, so
  // a kill in that moment loses it (the service counts too little, never too much): at most the reports in
  // flight, one per transfer of the pool, per kill; a PDF report names one document, others up to a batch.
  const auto all = observer.reports("sendpubnolist");
  std::map<int, std::multiset<std::string>> killedDelivered, referenceDelivered;
  for (size_t i = 0; i < all.size(); ++i) {
    auto& delivered = i < reportsKilled ? killedDelivered : referenceDelivered;
    for (const auto& number : Split(all[i]["strSuccNumbers"].asString(), ','))
      delivered[all[i]["iContentCheck"].asInt()].insert(number);
  }
  size_t lostPdf = 0, lostOther = 0;
  for (const auto& [content, numbers] : referenceDelivered) {
    SCOPED_TRACE(content);
    for (const auto& number : killedDelivered[content]) {
      EXPECT_EQ(killedDelivered[content].count(number), 1u) << "reported twice: " << number;
      EXPECT_EQ(numbers.count(number), 1u) << "reported, not delivered: " << number;
    }
    ASSERT_LE(killedDelivered[content].size(), numbers.size());
    (content == kContentPdf ? lostPdf : lostOther) += numbers.size() - killedDelivered[content].size();
  }
  const size_t inFlight = kills * static_cast<size_t>(Settings().transfers);
  EXPECT_LE(lostPdf, inFlight) << lostPdf << " PDF, " << lostOther << " other";
  EXPECT_LE(lostOther, inFlight * 50) << lostPdf << " PDF, " << lostOther << " other";
  // The counters moved by exactly what was reported.
  for (const auto& [content, numbers] : killedDelivered) {
    const std::string counter = CounterOfContent(content);
    EXPECT_EQ(countsKilled.at(counter) - countsBefore.at(counter), static_cast<int>(numbers.size()))
        << counter;
  }

  const std::string key = reference.settings.databaseKey;
  const std::string killedDb = killedRoot + "tasks/" + kTaskId + "/" + kTaskId + ".pt";
  const auto rows = ReadRows(killedDb, key);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kDocuments));
  EXPECT_EQ(rows, ReadRows(task->strDesFullPath, key));
  for (const char* sql :
       {"select * from patent order by pid", "select * from patent_prs order by prs_id, pid"})
    EXPECT_EQ(ReadTable(killedDb, key, sql), ReadTable(task->strDesFullPath, key, sql)) << sql;
  for (const char* folder : {"PDF/", "XML/"}) {
    const auto killedFiles = ReadFiles(killedRoot + "tasks/" + kTaskId + "/" + folder);
    const auto referenceFiles = ReadFiles(referenceRoot + "tasks/" + kTaskId + "/" + folder);
    for (const auto& [path, content] : killedFiles) {
      // A killed run leaves temporaries and partial transfers; the run that completes clears the first when
      // it starts and finishes the second, so only documents remain, each complete and matching.
      if (!path.ends_with(".PDF") && !path.ends_with(".XML")) {
        ADD_FAILURE() << "left over: " << folder << path;
        continue;
      }
      auto found = referenceFiles.find(path);
      EXPECT_TRUE(found != referenceFiles.end()) << "left over: " << folder << path;
      if (found != referenceFiles.end()) {
        EXPECT_TRUE(found->second == content) << "differs: " << folder << path;
      }
    }
    for (const auto& [path, content] : referenceFiles)
      EXPECT_TRUE(killedFiles.count(path)) << "lost: " << path;
  }
}

// A task killed while it fetches PDFs, after its bibliographic, XML and legal-status steps finished, and the
// program started again: each command does what it says, exactly as it would have without the restart.
TEST(ExecutorKillTest, CommandsAfterAKillActOnTheTaskAsItStands) {
  constexpr int kSmall = 60;
  constexpr int kSelected = kContent;
  enum class Then { kStart, kPause, kDeleteUnfinished, kRedownloadChosen };
  const std::pair<const char*, Then> cases[] = {{"start", Then::kStart},
                                                {"pause", Then::kPause},
                                                {"delete unfinished", Then::kDeleteUnfinished},
                                                {"re-download chosen", Then::kRedownloadChosen}};
  Sandbox box;
  SampleService service;
  for (const auto& [name, then] : cases) {
    SCOPED_TRACE(name);
    const std::string root = box.folderText() + std::to_string(static_cast<int>(then)) + "/";
    const std::string taskFolder = root + "tasks/" + kTaskId + "/";
    std::filesystem::create_directories(root);
    const pid_t pid = StartRunner(service.baseUrl(), root, kSmall, kSelected);
    int status = 0;
    bool ended = false;
    const bool reached = waitFor(
        [&] {
          ended = waitpid(pid, &status, WNOHANG) == pid;
          for (const auto& [path, content] : ReadFiles(taskFolder + "PDF/"))
            if (path.ends_with(".PDF")) return true;
          return ended;
        },
        std::chrono::seconds(120));
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(reached && !ended) << "the task was not caught fetching PDFs";

    // The program starts again over the same data folder.
    ExecutorWorld world(root, service.baseUrl());
    UserSettings userSettings;
    DownTaskManager manager(world.databases, world.locations, world.settings.databaseKey,
                            world.downloadService, world.session, world.quotas, userSettings, world.downLog,
                            world.reporter);
    ASSERT_TRUE(manager.LoadUserTasks("demo"));
    auto task = manager.taskList().find(kTaskId, std::string(kTaskId) + "-down");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->iDownStatus, kTaskPaused);
    const std::string key = world.settings.databaseKey;
    const auto rowsBefore = ReadRows(task->strDesFullPath, key);
    ASSERT_EQ(rowsBefore.size(), static_cast<size_t>(kSmall));
    const auto xmlBefore = ReadFiles(taskFolder + "XML/");
    ASSERT_FALSE(xmlBefore.empty());
    const std::string selector = std::string("id=") + kTaskId + "&downid=" + kTaskId + "-down";

    switch (then) {
      case Then::kStart:
        manager.ctrlDownTask(selector, 1, 0);
        EXPECT_EQ(task->iDownStatus, kTaskWaiting);
        world.run(task);
        ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
        ExpectTaskMatchesService(world, *task, kSmall, nullptr);
        break;
      case Then::kPause:
        manager.ctrlDownTask(selector, 2, 0);
        EXPECT_EQ(task->iDownStatus, kTaskPaused);
        EXPECT_EQ(ReadRows(task->strDesFullPath, key), rowsBefore);
        EXPECT_EQ(ReadFiles(taskFolder + "XML/"), xmlBefore);
        break;
      case Then::kDeleteUnfinished: {
        // Bibliographic data, XML and legal status are finished, PDF and what follows it are not: the task
        // keeps the first three as a completed task, with every row and every XML file.
        manager.ctrlDownTask(selector, 3, 1);
        EXPECT_EQ(task->iDownStatus, kTaskCompleted);
        EXPECT_EQ(task->iByteCheck & kContentBits, kContentAbs | kContentXml | kContentPrs);
        EXPECT_EQ(ReadRows(task->strDesFullPath, key), rowsBefore);
        EXPECT_EQ(ReadFiles(taskFolder + "XML/"), xmlBefore);
        break;
      }
      case Then::kRedownloadChosen: {
        // One document's XML file is lost; asking for that document's XML fetches it again and nothing else.
        std::string chosen;
        for (const auto& [pid, row] : rowsBefore)
          if (row.xml == 1 && chosen.empty()) chosen = pid;
        ASSERT_FALSE(chosen.empty());
        const std::string xmlPath = taskFolder + rowsBefore.at(chosen).xmlPath;
        const std::string content = readFile(xmlPath);
        std::filesystem::remove(xmlPath);
        std::string err;
        ASSERT_TRUE(manager.newSubDownOnTaskNums(R"({"id":")" + std::string(kTaskId) + R"(","downid":")" +
                                                     kTaskId + R"(-down","byteCheck":4,"numberList":")" +
                                                     chosen + R"("})",
                                                 err))
            << err;
        EXPECT_EQ(ReadRows(task->strDesFullPath, key).at(chosen).xml, 10);
        world.run(task);
        ASSERT_EQ(task->iDownStatus, kTaskCompleted) << task->strMsg.get();
        EXPECT_EQ(ReadRows(task->strDesFullPath, key).at(chosen).xml, 1);
        EXPECT_EQ(readFile(xmlPath), content);
        const ContentCount xml = task->mapContentCount.get().at("xml");
        EXPECT_EQ(xml.iOk, xml.iSel) << "the detail does not show the document done again";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kelda::test
