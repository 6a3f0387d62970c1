/*
 * Builds the desktop notice for a task's current status: a completed task gets its document count
 * and, per content type, how many documents were unavailable, while a failed or retry-waiting task
 * gets its kept message or a fixed text. Any other status gives nothing. The task key uses the
 * same "id=...&downid=..." form that ParseTaskKeyParam splits.
 */
#include "engine/task_notice.h"

#include "storage/content_types.h"

namespace kelda {

namespace {

// A notification is read at a glance: long texts are cut at a character boundary.
std::string Shortened(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Text longer than the limit always has a byte at index limit. Stepping back over UTF-8
  // continuation bytes (10xxxxxx) leaves end on the first byte of a character, so no character is
  // split.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

std::string TaskName(const TaskInfoNew& task) {
  // A description wins; without one the kind's label is shown, and an unknown kind falls back to a
  // fixed word.
  if (!task.strFileDes.empty()) return Shortened(task.strFileDes, 80);
  const auto* kind = TaskKindOf(task.iDownType);
  return kind ? kind->label : "任务";
}

}  // namespace

std::optional<TaskNotice> NoticeOfEndedTask(const TaskInfoNew& task) {
  TaskNotice notice;
  notice.taskKey = "id=" + task.strId + "&downid=" + task.strDownID;
  const int status = task.iDownStatus;
  if (status == kTaskCompleted) {
    notice.title = "下载完成：" + TaskName(task);
    if (task.iDownType == kKindPackage) {
      notice.body = "更新包已下载";
      return notice;
    }
    notice.body = std::to_string(task.iSumPat.load()) + " 件文献已下载";
    const auto counts = task.mapContentCount.get();
    std::string missing;
    for (const auto& type : kContentTypes) {
      const auto found = counts.find(type.key);
      // Types absent from the counts, or with nothing unavailable, add no clause.
      if (found == counts.end() || found->second.iNA <= 0) continue;
      missing += (missing.empty() ? "" : "，") + std::string(type.label) + " " +
                 std::to_string(found->second.iNA) + " 件不可用";
    }
    if (!missing.empty()) notice.body += "；" + missing;
    return notice;
  }
  if (status == kTaskFailed) {
    notice.failed = true;
    notice.title = "下载失败：" + TaskName(task);
    const std::string message = task.strMsg.get();
    notice.body = message.empty() ? "任务未能完成，请在任务详情中查看" : Shortened(message, 200);
    return notice;
  }
  if (status == kTaskRetryWaiting) {
    // Not an end, but the user may want to know why nothing moves; it starts again by itself.
    notice.title = "等待重试：" + TaskName(task);
    const std::string message = task.strMsg.get();
    notice.body = (message.empty() ? std::string() : Shortened(message, 200) + "；") + "稍后自动重试";
    return notice;
  }
  return std::nullopt;
}

}  // namespace kelda
