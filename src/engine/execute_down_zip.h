#pragma once

#include <memory>

#include "engine/engine_context.h"
#include "engine/task_executor.h"
#include "engine/task_info.h"

namespace kelda {

// Runs package tasks (kind 2): one weekly-update package downloaded from strDownUrl to strDesFullPath,
// resumed from the bytes already on disk, paused through the task status, attempted twice and counted against
// the account's package quota. The manager's pool threads call Execute for several tasks at once; everything
// a run keeps is its own.
class ExecuteDownZip final : public TaskExecutor {
 public:
  explicit ExecuteDownZip(EngineContext& context);
  ~ExecuteDownZip() override;

  void Execute(std::shared_ptr<TaskInfoNew> task) override;
  void run(TaskInfoNew& task);

 private:
  EngineContext& m_ctx;
};

}  // namespace kelda
