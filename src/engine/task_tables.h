#pragma once

#include <array>
#include <string>

#include "storage/content_types.h"

namespace kelda {

// Task statuses, as stored in a task's row.
constexpr int kTaskWaiting = 1;
constexpr int kTaskRunning = 2;
constexpr int kTaskPaused = 3;
constexpr int kTaskCompleted = 4;
constexpr int kTaskFailed = 5;
constexpr int kTaskDeleted = 11;
// A task that failed because the service could not be reached or kept failing, and that the manager starts
// again by itself. Held in memory only: it is stored as failed, and so loads paused after a restart.
constexpr int kTaskRetryWaiting = 12;
constexpr int kTaskStatusUnset = 255;
// Statuses only found in stored rows; the list loader shows 7 and 10 as completed and keeps 8.
constexpr int kTaskStoredDone7 = 7;
constexpr int kTaskStoredRetired8 = 8;
constexpr int kTaskStoredDone10 = 10;

// One status and how every front end names it: `word` for the command line and scripts, `label` for the page.
// An unfinished task has not reached its end: it may still run, and "delete unfinished" applies to it.
struct TaskStatusRow {
  int value;
  const char* word;
  const char* label;
  bool unfinished;
};

inline constexpr std::array<TaskStatusRow, 11> kTaskStatuses = {{
    {kTaskWaiting, "waiting", "等待中", true},
    {kTaskRunning, "running", "下载中", true},
    {kTaskPaused, "paused", "已暂停", true},
    {kTaskCompleted, "completed", "已完成", false},
    {kTaskFailed, "failed", "失败", true},
    {kTaskStoredDone7, "completed", "已完成", false},
    {kTaskStoredRetired8, "retired", "已停用", false},
    {kTaskStoredDone10, "completed", "已完成", false},
    {kTaskDeleted, "deleted", "已删除", false},
    {kTaskRetryWaiting, "retrying", "等待重试", true},
    {kTaskStatusUnset, "new", "新建", false},
}};

// The status a row stores for a status held in memory.
constexpr int StoredStatus(int status) {
  return status == kTaskRetryWaiting ? kTaskFailed : status;
}

// The row of a status; a value no row has gets a row of its own saying so, never another status's words.
TaskStatusRow TaskStatusOf(int value);

// Put before a failure message kept from an earlier session.
inline constexpr const char* kLastFailurePrefix = "上次失败：";

constexpr bool IsUnfinished(int status) {
  for (const auto& row : kTaskStatuses)
    if (row.value == status) return row.unfinished;
  return false;
}

// Task kinds.
constexpr int kKindExpression = 1;
constexpr int kKindPackage = 2;
constexpr int kKindTopic = 3;
constexpr int kKindTopicSubscription = 4;
constexpr int kKindExpressionSubscription = 5;
constexpr int kKindPublicationNumbers = 6;
constexpr int kKindApplicationNumbers = 7;

struct TaskKindRow {
  int value;
  const char* word;
  const char* label;
};

inline constexpr std::array<TaskKindRow, 7> kTaskKinds = {{
    {kKindExpression, "expression", "检索式"},
    {kKindPackage, "package", "周更新包"},
    {kKindTopic, "topic", "专题"},
    {kKindTopicSubscription, "topicSubscription", "专题订阅"},
    {kKindExpressionSubscription, "expressionSubscription", "检索式订阅"},
    {kKindPublicationNumbers, "publicationNumbers", "公开号列表"},
    {kKindApplicationNumbers, "applicationNumbers", "申请号列表"},
}};

// The row of a kind, or nullptr.
constexpr const TaskKindRow* TaskKindOf(int value) {
  for (const auto& row : kTaskKinds)
    if (row.value == value) return &row;
  return nullptr;
}

// The page's task control commands (ctrlDownTask).
// kMoveToFront makes one waiting task the next to start.
enum class TaskCommand : int {
  kStart = 1,
  kPause = 2,
  kDeleteUnfinished = 3,
  kDeleteCompleted = 4,
  kMoveToFront = 5
};

struct TaskCommandRow {
  TaskCommand command;
  const char* word;
};

inline constexpr std::array<TaskCommandRow, 5> kTaskCommands = {{
    {TaskCommand::kStart, "start"},
    {TaskCommand::kPause, "pause"},
    {TaskCommand::kDeleteUnfinished, "deleteUnfinished"},
    {TaskCommand::kDeleteCompleted, "deleteCompleted"},
    {TaskCommand::kMoveToFront, "moveToFront"},
}};

// The command that deletes a task in the given status: a completed one and an unfinished one are deleted by
// different commands, and each ignores the other's tasks.
constexpr TaskCommand DeleteCommandFor(int status) {
  return status == kTaskCompleted ? TaskCommand::kDeleteCompleted : TaskCommand::kDeleteUnfinished;
}

// Every table above as one JSON object, for front ends that cannot include this header to check their own
// copies against: {"statuses":[...],"kinds":[...],"commands":[...],"contentTypes":[...]}.
std::string DomainTablesJson();

}  // namespace kelda
