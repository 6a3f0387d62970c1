#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/task_info.h"

namespace kelda {

// The signed-in user's tasks: the records in list order (load order, then creation order) and an index by
// key (strId, strDownID). Called from the command thread, the manager's threads and the executors; one mutex
// guards the containers for the whole of each operation, and no operation calls out while holding it. The
// records' own fields are race-free by themselves (TaskInfoNew).
class TaskList {
 public:
  using TaskPtr = std::shared_ptr<TaskInfoNew>;

  // Appends; the index points to the newest record of a key, an older one stays in the list.
  void add(TaskPtr task);
  void clear();

  // Which kinds of task there is an executor for.
  enum class RunnableKinds { kNone, kPackages, kOthers, kAll };

  // The first waiting record whose kind can run and that `busy` (when given) does not refuse, made running;
  // null when none. Records moved to the front come first, the latest moved first, then list order. `busy` is
  // asked under the list's lock and must not call back into the list.
  TaskPtr takeNextWaiting(RunnableKinds kinds = RunnableKinds::kAll,
                          const std::function<bool(const TaskInfoNew&)>& busy = {});

  // Puts a waiting record (or one waiting to be tried again) first in line for takeNextWaiting, before every
  // other, the list's order for the page unchanged. False when the key is unknown or the record waits for
  // nothing.
  bool moveToFront(const std::string& id, const std::string& downid);

  TaskPtr at(std::size_t index) const;
  std::size_t count() const;
  // A copy of the list, for walking it without holding the lock.
  std::vector<TaskPtr> all() const;

  TaskPtr find(const std::string& id, const std::string& downid) const;
  // The task database path of that key, or the empty text.
  std::string getOneTaskDestPath(const std::string& id, const std::string& downid) const;
  // OR the bits in and return the new value; 0 when the key is unknown.
  int orByteCheck(const std::string& id, const std::string& downid, int bits);
  int orSubByteCheck(const std::string& id, const std::string& downid, int bits);
  void setStatus(const std::string& id, const std::string& downid, int status);
  // Every indexed record whose status is `from` at that moment gets `to`. A status another thread changes
  // meanwhile (an executor finishing) is left as that thread set it.
  void replaceStatus(int from, int to);

 private:
  using Key = std::pair<std::string, std::string>;
  TaskPtr findLocked(const std::string& id, const std::string& downid) const;

  mutable std::mutex m_mutex;
  std::vector<TaskPtr> m_tasks;
  std::map<Key, TaskPtr> m_index;
  // The records moved to the front, the latest first; each leaves it when it is taken.
  std::vector<TaskPtr> m_front;
};

}  // namespace kelda
