#pragma once

#include <optional>
#include <string>

#include "engine/task_info.h"

namespace kelda {

// What a desktop notification says when a task's run ends: completed (with the documents the service did not
// have, per type), or failed with the reason. Nothing for an end the user caused (a pause, a stop, a delete).
struct TaskNotice {
  std::string title;
  std::string body;
  std::string taskKey;  // "id=...&downid=...", the key the page opens the task by
  bool failed = false;
};

std::optional<TaskNotice> NoticeOfEndedTask(const TaskInfoNew& task);

}  // namespace kelda
