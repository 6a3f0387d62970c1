/*
 * Maps a task id and download id to that task's database path in a task list, and falls back to
 * the id alone when the download id means every download.
 */
#include "dataservices/task_lookup.h"

#include <Poco/String.h>

#include "engine/task_list.h"

namespace kelda {

bool IsEveryDownload(const std::string& downid) {
  return downid.empty() || Poco::icompare(downid, "all") == 0;
}

TaskDbPathLookup TaskDbPathsIn(const TaskList& tasks) {
  return [&tasks](const std::string& id, const std::string& downid) -> std::optional<std::string> {
    if (auto task = tasks.find(id, downid)) return task->strDesFullPath;
    // A named download that is not in the list finds nothing.
    if (!IsEveryDownload(downid)) return std::nullopt;
    for (const auto& task : tasks.all()) {
      if (task->strId == id) return task->strDesFullPath;
    }
    return std::nullopt;
  };
}

}  // namespace kelda
