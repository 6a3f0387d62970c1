#pragma once

#include <memory>

#include "engine/engine_context.h"
#include "engine/task_executor.h"
#include "engine/task_info.h"

namespace kelda {

// Runs every task kind but packages: builds the task's document list once, fetches the selected content
// types in batches, and records the outcome in the record, in downtaskinfo and in a report to the service.
// The manager's pool threads call Execute for several tasks at once; everything a run keeps is its own.
class ExecuteDownTopic final : public TaskExecutor {
 public:
  explicit ExecuteDownTopic(EngineContext& context);
  ~ExecuteDownTopic() override;

  void Execute(std::shared_ptr<TaskInfoNew> task) override;
  // One run of the record: two attempts at most, with the context's pauses after each failure.
  void run(TaskInfoNew& task);

 private:
  // The browse indexes of a task whose download has stored every record.
  void BrowseIndexes(const TaskInfoNew& task, CppSQLite3DB& db);

  EngineContext& m_ctx;
};

}  // namespace kelda
