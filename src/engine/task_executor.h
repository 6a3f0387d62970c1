#pragma once

#include <memory>

#include "engine/task_info.h"

namespace kelda {

// Runs one task to its end on a worker thread of the manager's pool and leaves the outcome in the record
// (status, message, completion time). The manager runs several tasks at once, each on a pool thread of its
// own, through the same executor: Execute keeps nothing of a run in the executor. A run should end soon after
// the manager's stop signal is raised.
class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;
  virtual void Execute(std::shared_ptr<TaskInfoNew> task) = 0;
};

}  // namespace kelda
