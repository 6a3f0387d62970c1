#pragma once

#include <optional>
#include <string>

namespace kelda {

// A task named by the page as "id=<id>&downid=<downid>".
struct TaskKeyParam {
  enum class Form { kAll, kOne, kMissingMarker, kEmptyPart };
  Form form = Form::kMissingMarker;
  std::string id;
  std::string downid;
};

// Reads the task selector of ctrlDownTask and getTaskDownloaded. The empty text and "all" in any letter case
// select all tasks; the id is the text between "id=" and "&downid=", the downid everything after it.
TaskKeyParam ParseTaskKeyParam(const std::string& text);

// The window of getDownTask: "getType=<n>&from=<a>&to=<b>".
struct TaskWindowParam {
  int getType = 0;
  int from = 0;
  int to = 0;
};
// Nothing, with the error text the page expects, when the text is not such a window.
std::optional<TaskWindowParam> ParseTaskWindowParam(const std::string& text, std::string& errorText);

}  // namespace kelda
