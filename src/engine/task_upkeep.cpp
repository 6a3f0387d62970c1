// Upkeep of a task's files between runs: a database lost or spoiled while the program was stopped (found,
// shown, started again), and what a killed run left half-written.
#include <filesystem>
#include <set>

#include "engine/task_manager.h"
#include "platform/file_write.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

bool KeepsNumbersInDatabase(int kind) {
  return kind == kKindPublicationNumbers || kind == kKindApplicationNumbers;
}

}  // namespace

void RemoveTaskTemporaries(const std::vector<std::shared_ptr<TaskInfoNew>>& tasks) {
  namespace fs = std::filesystem;
  // Several tasks may share a folder; each tree is walked once.
  std::set<fs::path> topFolders;
  std::set<fs::path> trees;
  for (const auto& task : tasks) {
    const fs::path path(task->strDesFullPath);
    // Only a task's own folders: an unset or relative path says nothing about where its files are.
    if (!path.is_absolute() || !path.has_parent_path()) continue;
    const fs::path folder = path.lexically_normal().parent_path();
    topFolders.insert(folder);
    if (task->iDownType == kKindPackage) continue;
    trees.insert(folder / "PDF");
    trees.insert(folder / "XML");
  }
  for (const auto& folder : topFolders) RemoveTemporaryFiles(folder.string(), FolderWalk::kTopOnly);
  for (const auto& tree : trees) RemoveTemporaryFiles(tree.string(), FolderWalk::kWholeTree);
}

bool DownTaskManager::CheckTaskDatabase(TaskInfoNew& task) const {
  const TaskDbState state = task.iDbState;
  if (state != TaskDbState::kUnchecked) return state == TaskDbState::kDamaged;
  const int status = task.iDownStatus;
  // A package is its own file, and a run opens its database itself.
  if (task.iDownType == kKindPackage || status == kTaskRunning || status == kTaskWaiting) return false;
  if (status != kTaskCompleted && !IsUnfinished(status)) return false;
  std::error_code ec;
  const bool exists = std::filesystem::exists(task.strDesFullPath, ec);
  if (!exists && status != kTaskCompleted && !KeepsNumbersInDatabase(task.iDownType)) return false;
  const auto fault = TaskDatabaseFault(task.strDesFullPath, m_databaseKey);
  if (!fault) {
    task.iDbState = TaskDbState::kReadable;
    return false;
  }
  task.iDbState = TaskDbState::kDamaged;
  task.strMsg.set(DamagedTaskDbText(task.strDesFullPath));
  m_downLog.Write(4, "task %s: database %s is damaged or missing: %s", task.strId.c_str(),
                  task.strDesFullPath.c_str(), fault->c_str());
  return true;
}

void DownTaskManager::RedownloadDamaged(TaskInfoNew& task) {
  if (KeepsNumbersInDatabase(task.iDownType)) return;
  std::error_code ec;
  if (std::filesystem::exists(task.strDesFullPath, ec)) {
    std::filesystem::rename(task.strDesFullPath, task.strDesFullPath + ".damaged", ec);
    if (ec) {
      task.strMsg.set(DamagedTaskDbText(task.strDesFullPath) + " (" + ec.message() + ")");
      return;
    }
  }
  const int content = task.iByteCheck & kContentBits;
  task.iByteCheck = content;
  const int sumPat = task.iSumPat;
  task.mapContentCount.update([&](ContentCountMap& counts) {
    counts.clear();
    for (const auto& type : kContentTypes) {
      if (content & type.bit) counts[type.key] = {0, sumPat};
    }
  });
  // Stored as waiting, so that after a restart it loads as an unfinished task and not as a completed one
  // whose database is missing.
  std::string err;
  m_databases.UpdateDBTaskInfoOneCol("iByteCheck", content, task.strId, task.strDownID, err);
  m_databases.UpdateDBTaskInfoOneCol("iDownStatus", kTaskWaiting, task.strId, task.strDownID, err);
  task.strMsg.set("");
  task.iDbState = TaskDbState::kUnchecked;
  task.iDownStatus = kTaskWaiting;
  m_events.setWake();
}

}  // namespace kelda
