#pragma once

#include <memory>

#include "engine/engine_context.h"
#include "engine/task_executor.h"
#include "engine/task_info.h"

namespace kelda {

// Runs every task kind but packages: builds the task's document list once, fetches the selected content
// types in batches, and records the outcome in the record, in downtaskinfo and in a report to the service.
// The manager's pool thread calls Execute for one task at a time.
class ExecuteDownTopic final : public TaskExecutor {
 public:
  explicit ExecuteDownTopic(EngineContext& context);
  ~ExecuteDownTopic() override;

  // Sets the record and runs it.
  void Execute(std::shared_ptr<TaskInfoNew> task) override;
  void setTask(std::shared_ptr<TaskInfoNew> task) { m_task = std::move(task); }
  // One run of the record set last: two attempts at most, with the context's pauses after each failure.
  void run();

 private:
  EngineContext& m_ctx;
  std::shared_ptr<TaskInfoNew> m_task;
};

}  // namespace kelda
