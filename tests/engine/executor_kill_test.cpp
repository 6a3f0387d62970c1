// A task process killed at arbitrary moments and started again ends with the same data as a run that was
// never interrupted: no document lost, stored twice or left as a partial file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "executor_fixture.h"
#include "support/sample_service.h"

extern char** environ;

namespace kelda::test {
namespace {

constexpr int kDocuments = 300;
constexpr int kContent = 0x3F;
constexpr const char* kTaskId = "killed";

pid_t StartRunner(const std::string& serviceUrl, const std::string& root) {
  std::vector<std::string> argv = {
      KELDA_TASK_RUNNER_PATH,  serviceUrl, root, kTaskId, std::to_string(kDocuments),
      std::to_string(kContent)};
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

  // Kill points spread over the task: while the list is built, then after growing numbers of stored batches
  // of the different content types. Each point is reached by a fresh process resuming the previous one's
  // work.
  const size_t killAfterReports[] = {0, 3, 10, 30, 120, 260};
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

  ExecutorWorld reference(referenceRoot, service.baseUrl());
  auto task = reference.makeTask(1, kTaskId, "sample=" + std::to_string(kDocuments), kDocuments, kContent);
  reference.run(task);
  ASSERT_EQ(task->iDownStatus, kTaskCompleted);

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
      // Side files of an interrupted transfer (the resume tag's temporary) are no documents; a document file
      // is only ever complete, and every one must match.
      if (!path.ends_with(".PDF") && !path.ends_with(".XML")) {
        EXPECT_FALSE(path.ends_with(".part")) << path;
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

}  // namespace
}  // namespace kelda::test
