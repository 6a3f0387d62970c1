#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelda {

class TaskList;

// Finds the task database of a task given by (id, downid): its path, or nothing when there is no such task.
// Browse and export take it as an edge so that they can run over any source of tasks.
using TaskDbPathLookup =
    std::function<std::optional<std::string>(const std::string& id, const std::string& downid)>;

// True for the download ids that stand for every download in a task database: empty, or "all" in any case.
bool IsEveryDownload(const std::string& downid);

// A lookup over the signed-in user's task list. The exact key wins; a download id that stands for every
// download takes the first task in list order with that id, whose database holds all of them. The list must
// outlive the lookup.
TaskDbPathLookup TaskDbPathsIn(const TaskList& tasks);

}  // namespace kelda
