// Deleting a task's data: which of its files may go, and removing them with the folders and the database
// they leave empty.

#include "engine/task_data_removal.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "engine/task_manager.h"
#include "engine/task_params.h"
#include "shell/json_text.h"

namespace kelda {

namespace fs = std::filesystem;

namespace {

// The path with links, "." and ".." resolved as far as it exists; empty when it cannot be resolved.
fs::path Resolved(const std::string& text) {
  if (text.empty()) return {};
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(fs::path(text), ec), ec);
  return ec ? fs::path() : path;
}

// True when `path` lies below `root`, not at it.
bool IsBelow(const fs::path& root, const fs::path& path) {
  if (root.empty() || path.empty()) return false;
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && p != path.end() && !p->empty();
}

// The folders a task's downloads make beside its database.
std::array<fs::path, 2> FileRoots(const fs::path& database) {
  const fs::path folder = database.parent_path();
  return {folder / "PDF", folder / "XML"};
}

std::string NameOf(const TaskInfoNew& task) {
  return task.strFileDes.empty() ? task.strId : task.strFileDes;
}

bool SameKey(const TaskInfoNew& a, const TaskInfoNew& b) {
  return a.strId == b.strId && a.strDownID == b.strDownID;
}

// The files a task names, resolved: none before its database exists; nothing when it cannot be read.
std::optional<std::vector<fs::path>> FilesOfTask(const TaskInfoNew& task, const std::string& databaseKey) {
  std::error_code ec;
  if (task.strDesFullPath.empty() || !fs::exists(task.strDesFullPath, ec)) return std::vector<fs::path>{};
  try {
    CppSQLite3DB db(databaseKey);
    db.open(task.strDesFullPath);
    std::vector<fs::path> files;
    for (const auto& path : TaskDbOperations::FilePathsOf(db, task.strDownID))
      files.push_back(Resolved(path));
    return files;
  } catch (const CppSQLite3Exception&) {
    return std::nullopt;
  }
}

// Removes the folders below `root` on the way up from `file` that are empty now, then `root` itself when it
// is empty too. A folder still holding anything stops the walk.
void RemoveEmptyFoldersUpTo(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  for (fs::path folder = file.parent_path(); IsBelow(root, folder); folder = folder.parent_path()) {
    if (!fs::remove(folder, ec)) return;
  }
  fs::remove(root, ec);
}

}  // namespace

std::string DataRemovalPlanJson(const DataRemovalPlan& plan) {
  Poco::JSON::Object reply(Poco::JSON_PRESERVE_KEY_ORDER);
  reply.set("remove", static_cast<int>(plan.remove.size()));
  reply.set("keep", static_cast<int>(plan.kept));
  Poco::JSON::Array::Ptr names = new Poco::JSON::Array;
  for (const auto& name : plan.keptFor) names->add(name);
  reply.set("keptFor", names);
  reply.set("outside", static_cast<int>(plan.outside));
  reply.set("databases", static_cast<int>(plan.databases.size()));
  reply.set("databasesKept", static_cast<int>(plan.databasesKept));
  return JsonString(reply);
}

std::string DataRemovalOutcome(const DataRemovalPlan& plan, std::size_t removed) {
  std::string text = "已删除 " + std::to_string(removed) + " 个文件";
  if (removed < plan.remove.size())
    text += "，" + std::to_string(plan.remove.size() - removed) + " 个文件无法删除";
  if (plan.kept > 0) {
    std::string names;
    for (const auto& name : plan.keptFor) names += (names.empty() ? "" : "、") + name;
    text += "；" + std::to_string(plan.kept) + " 个文件仍被任务 " + names + " 使用，已保留";
  }
  if (plan.outside > 0) text += "；" + std::to_string(plan.outside) + " 个文件不在任务的文件夹中，未删除";
  if (plan.databasesKept > 0) text += "；任务数据库仍被其他任务使用，已保留";
  return text;
}

DataRemovalPlan DownTaskManager::PlanDataRemoval(const std::vector<const TaskInfoNew*>& leaving) const {
  DataRemovalPlan plan;
  const auto isLeaving = [&](const TaskInfoNew& task) {
    return std::any_of(leaving.begin(), leaving.end(),
                       [&](const TaskInfoNew* other) { return other == &task || SameKey(*other, task); });
  };

  // The leaving tasks' files below their own PDF/ and XML/ folders, and the folders they live in.
  std::set<fs::path> candidates;
  std::set<fs::path> folders;
  std::set<fs::path> databases;
  for (const TaskInfoNew* task : leaving) {
    if (task->iDownType == kKindPackage) continue;
    const fs::path database = Resolved(task->strDesFullPath);
    if (database.empty()) continue;
    folders.insert(database.parent_path());
    std::error_code ec;
    if (fs::is_regular_file(database, ec)) databases.insert(database);
    const auto files = FilesOfTask(*task, m_databaseKey);
    if (!files) continue;
    const auto roots = FileRoots(database);
    for (const auto& file : *files) {
      const bool inside = IsBelow(roots[0], file) || IsBelow(roots[1], file);
      // A document the service had no file of keeps the path it would have had.
      if (!fs::exists(file, ec)) {
        if (inside) plan.absent.push_back(file.string());
      } else if (inside) {
        candidates.insert(file);
      } else {
        ++plan.outside;
      }
    }
  }

  // Only a task whose database lies in the same folder downloads to the same paths, so only those are read.
  // One whose database cannot be read might name any of the files, so it keeps them all.
  std::map<fs::path, std::vector<std::string>> users;
  std::set<fs::path> keptDatabases;
  for (const auto& other : m_taskList.all()) {
    if (isLeaving(*other) || other->iDownStatus == kTaskDeleted || other->iDownType == kKindPackage) continue;
    const fs::path database = Resolved(other->strDesFullPath);
    if (database.empty() || !folders.count(database.parent_path())) continue;
    if (databases.count(database)) keptDatabases.insert(database);
    const auto files = FilesOfTask(*other, m_databaseKey);
    const std::string name = NameOf(*other);
    if (!files) {
      for (const auto& file : candidates) users[file].push_back(name);
      continue;
    }
    for (const auto& file : *files) {
      if (candidates.count(file)) users[file].push_back(name);
    }
  }

  std::set<std::string> keepers;
  for (const auto& [file, names] : users) keepers.insert(names.begin(), names.end());
  for (const auto& other : m_taskList.all()) {
    const std::string name = NameOf(*other);
    if (keepers.erase(name)) plan.keptFor.push_back(name);
  }
  for (const auto& file : candidates) {
    if (users.count(file))
      ++plan.kept;
    else
      plan.remove.push_back(file.string());
  }
  for (const auto& database : databases) {
    if (keptDatabases.count(database))
      ++plan.databasesKept;
    else
      plan.databases.push_back(database.string());
  }
  return plan;
}

std::string DownTaskManager::getDeletePlan(const std::string& strParam, std::string& errorText) const {
  const TaskKeyParam key = ParseTaskKeyParam(strParam);
  std::vector<std::shared_ptr<TaskInfoNew>> held;
  switch (key.form) {
    case TaskKeyParam::Form::kAll:
      for (const auto& task : m_taskList.all()) {
        if (task->iDownStatus != kTaskDeleted) held.push_back(task);
      }
      break;
    case TaskKeyParam::Form::kOne:
      if (auto task = m_taskList.find(key.id, key.downid)) held.push_back(task);
      if (held.empty()) {
        errorText = "no such task";
        return {};
      }
      break;
    default:
      errorText = "strParam is invalid, please check.";
      return {};
  }
  std::vector<const TaskInfoNew*> leaving;
  for (const auto& task : held) leaving.push_back(task.get());
  errorText.clear();
  return DataRemovalPlanJson(PlanDataRemoval(leaving));
}

void DownTaskManager::RemoveTaskData(TaskInfoNew& task) {
  std::string err;
  if (task.iDownType == kKindPackage) {
    m_taskDb.DeleteTaskData(task.iDownType, task.strDownID, 0, task.strDesFullPath, err);
    return;
  }
  const DataRemovalPlan plan = PlanDataRemoval({&task});
  const fs::path database = Resolved(task.strDesFullPath);
  const auto roots = FileRoots(database);
  std::size_t removed = 0;
  for (const auto& text : plan.remove) {
    if (exitRequested()) break;
    const fs::path file(text);
    std::error_code ec;
    if (fs::remove(file, ec) || !fs::exists(file, ec)) ++removed;
    RemoveEmptyFoldersUpTo(file, IsBelow(roots[0], file) ? roots[0] : roots[1]);
  }
  for (const auto& text : plan.absent) {
    const fs::path file(text);
    RemoveEmptyFoldersUpTo(file, IsBelow(roots[0], file) ? roots[0] : roots[1]);
  }
  if (plan.databases.empty()) {
    // Other tasks keep their rows in the database; only this task's go.
    std::error_code ec;
    if (fs::is_regular_file(task.strDesFullPath, ec))
      m_taskDb.DeleteTaskData(task.iDownType, task.strDownID, 0, task.strDesFullPath, err);
  }
  for (const auto& path : plan.databases) {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path + suffix, ec);
    // A folder named as its database was made for that task alone; any other folder may be the user's own.
    const fs::path folder = fs::path(path).parent_path();
    if (folder.filename() == fs::path(path).stem()) fs::remove(folder, ec);
  }
  const std::string outcome = DataRemovalOutcome(plan, removed);
  task.strMsg.set(outcome);
  m_downLog.Write(3, "delete task %s/%s with data: %s", task.strId.c_str(), task.strDownID.c_str(),
                  outcome.c_str());
}

}  // namespace kelda
