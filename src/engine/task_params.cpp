/*
 * Splits the page's parameter strings for task commands. ParseTaskKeyParam finds "id=" and the
 * first "&downid=" after it, then classifies the parts. ParseTaskWindowParam locates its three
 * markers and cuts each value at whichever marker follows it in the text. It then reads each value
 * leniently with LeadingInt and checks the ranges.
 */
#include "engine/task_params.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>

namespace kelda {

namespace {

bool IsAll(const std::string& text) {
  if (text.size() != 3) return false;
  return std::equal(text.begin(), text.end(), "all",
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Reads a decimal integer the way atoi does: leading blanks and a sign, then digits up to the first other
// character; no digits give 0. Values beyond an int are clamped.
int LeadingInt(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  long long value = 0;
  for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
    value = value * 10 + (text[pos] - '0');
    // Stopping once past INT_MAX + 1 keeps the long long from overflowing on long digit runs. It
    // still lets "-2147483648" reach INT_MIN exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

TaskKeyParam ParseTaskKeyParam(const std::string& text) {
  TaskKeyParam param;
  if (text.empty() || IsAll(text)) {
    param.form = TaskKeyParam::Form::kAll;
    return param;
  }
  static constexpr std::string_view kId = "id=";
  static constexpr std::string_view kDownId = "&downid=";
  const auto idPos = text.find(kId);
  // Without either marker the form stays kMissingMarker.
  if (idPos == std::string::npos) return param;
  const auto downIdPos = text.find(kDownId, idPos + kId.size());
  if (downIdPos == std::string::npos) return param;
  param.id = text.substr(idPos + kId.size(), downIdPos - idPos - kId.size());
  param.downid = text.substr(downIdPos + kDownId.size());
  // For example "id=5&downid=" gives id "5" and an empty downid, so kEmptyPart.
  param.form =
      (param.id.empty() || param.downid.empty()) ? TaskKeyParam::Form::kEmptyPart : TaskKeyParam::Form::kOne;
  return param;
}

std::optional<TaskWindowParam> ParseTaskWindowParam(const std::string& text, std::string& errorText) {
  static constexpr std::array<std::string_view, 3> kMarkers = {"getType=", "&from=", "&to="};
  std::array<std::size_t, 3> positions{};
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    positions[i] = text.find(kMarkers[i]);
    if (positions[i] == std::string::npos) {
      errorText = "strParam is invalid.";
      return std::nullopt;
    }
  }
  // Each number runs up to the next marker, wherever it stands, or to the end.
  std::array<int, 3> values{};
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    const std::size_t begin = positions[i] + kMarkers[i].size();
    std::size_t end = text.size();
    for (std::size_t other : positions) {
      // Markers may come in any order. For "&to=9getType=1&from=0" the to value ends where
      // getType= starts, giving getType 1, from 0 and to 9.
      if (other >= begin && other < end) end = other;
    }
    values[i] = LeadingInt(text.substr(begin, end - begin));
  }
  TaskWindowParam window{values[0], values[1], values[2]};
  if (window.getType < 0 || window.getType > 2) {
    errorText = "getType is invalid";
    return std::nullopt;
  }
  // A window with from equal to to passes and selects no tasks.
  if (window.from < 0 || window.to < window.from) {
    errorText = "strParam is invalid";
    return std::nullopt;
  }
  return window;
}

}  // namespace kelda
