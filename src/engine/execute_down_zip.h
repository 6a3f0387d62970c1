#pragma once

#include <memory>

#include "engine/engine_context.h"
#include "engine/task_executor.h"
#include "engine/task_info.h"

namespace kelda {

// Runs package tasks (kind 2): one weekly-update package downloaded from strDownUrl to strDesFullPath,
// resumed from the bytes already on disk, paused through the task status, attempted twice and counted against
// the account's package quota. The manager's pool thread calls Execute for one task at a time.
class ExecuteDownZip final : public TaskExecutor {
 public:
  explicit ExecuteDownZip(EngineContext& context);
  ~ExecuteDownZip() override;

  void Execute(std::shared_ptr<TaskInfoNew> task) override;
  void setTask(std::shared_ptr<TaskInfoNew> task) { m_task = std::move(task); }
  void run();

 private:
  EngineContext& m_ctx;
  std::shared_ptr<TaskInfoNew> m_task;
};

}  // namespace kelda
