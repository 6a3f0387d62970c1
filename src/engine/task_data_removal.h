#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelda {

// What deleting some tasks with their data does to the files on disk. Tasks that download into one folder
// share the files of the documents they have in common, so a file goes only when no remaining task of the
// user names it; and only files under a leaving task's own PDF/ and XML/ folders are ever touched, whatever
// path a database holds.
struct DataRemovalPlan {
  // Files that will be removed, each once.
  std::vector<std::string> remove;
  // Files named below the task's folders that are no longer there; not counted, but the folders they leave
  // empty go too.
  std::vector<std::string> absent;
  // Files the leaving tasks name that another task of the user names too; they stay.
  std::size_t kept = 0;
  // The names of the tasks that keep them, each once, in task-list order.
  std::vector<std::string> keptFor;
  // Paths outside the leaving task's PDF/ and XML/ folders; never removed.
  std::size_t outside = 0;
  // Task databases that go with the tasks: no remaining task keeps rows in them.
  std::vector<std::string> databases;
  // Task databases that stay because a remaining task keeps its rows in them.
  std::size_t databasesKept = 0;
};

// The plan as the page and the command line read it: {"remove", "keep", "keptFor", "outside", "databases"}.
std::string DataRemovalPlanJson(const DataRemovalPlan& plan);

// What a deletion did, in the words the task list shows: the files removed and those kept, and for whom.
std::string DataRemovalOutcome(const DataRemovalPlan& plan, std::size_t removed);

}  // namespace kelda
