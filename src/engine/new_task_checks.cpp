#include "engine/new_task_checks.h"

#include <Poco/JSON/Stringifier.h>

#include <filesystem>
#include <sstream>

#include "engine/task_tables.h"
#include "shell/json_text.h"
#include "storage/content_types.h"

namespace kelda {

namespace {

using Poco::JSON::Object;

// The member as the page sent it, so that the message shows a text "63" apart from the number 63.
std::string MemberJson(const Object& param, const std::string& key) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(param.get(key), out);
  return out.str();
}

std::string Invalid(const std::string& key, const std::string& shown, const std::string& why = {}) {
  return key + " is invalid: " + shown + (why.empty() ? "" : " (" + why + ")");
}

std::string Invalid(const Object& param, const std::string& key, const std::string& why = {}) {
  return Invalid(key, MemberJson(param, key), why);
}

bool IsKnownKind(int kind) {
  return kind >= kKindExpression && kind <= kKindApplicationNumbers;
}

// Content bits and, for types already finished when the task is handed over, their done bits. A done bit
// without its content bit would mark work finished that was never asked for.
std::optional<std::string> ByteCheckFault(int byteCheck, bool package) {
  constexpr int kKnownBits = kContentBits | DoneBit(kContentBits);
  const std::string shown = std::to_string(byteCheck);
  if (byteCheck < 0) return Invalid("byteCheck", shown);
  if (byteCheck & ~kKnownBits) return Invalid("byteCheck", shown, "bits outside the content types");
  if ((byteCheck >> 16) & ~byteCheck & kContentBits)
    return Invalid("byteCheck", shown, "a done bit without its content bit");
  // A package is one file and has no content types; any other task without one would end at once.
  if (!package && (byteCheck & kContentBits) == 0) return Invalid("byteCheck", shown, "no content selected");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> NewTaskParamFault(const Object& param) {
  for (const char* key : {"downStatus", "downType", "subscribe", "sumPat", "byteCheck"}) {
    if (param.has(key) && !JsonMemberInt(param, key)) return Invalid(param, key, "not a 32-bit integer");
  }
  const auto kind = JsonMemberInt(param, "downType");
  if (kind && !IsKnownKind(*kind)) return "downType is invalid: " + std::to_string(*kind);
  if (JsonMemberInt(param, "sumPat").value_or(0) < 0) return Invalid(param, "sumPat", "below 0");
  if (auto fault = ByteCheckFault(JsonMemberInt(param, "byteCheck").value_or(0), kind == kKindPackage))
    return fault;
  // A task without both keys cannot be named by the commands that pause, resume or delete it.
  for (const char* key : {"id", "downid"}) {
    if (JsonMemberText(param, key).value_or("").empty()) return std::string(key) + " is empty";
  }
  std::string pathError;
  if (!NormalTaskPath(JsonMemberText(param, "desFullPath").value_or(""), pathError)) return pathError;
  return std::nullopt;
}

std::optional<std::string> NormalTaskPath(const std::string& path, std::string& errorText) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    errorText = "desFullPath is empty";
    return std::nullopt;
  }
  const fs::path given(path);
  if (path.find('\0') != std::string::npos || !given.is_absolute()) {
    errorText = "desFullPath must be an absolute path: " + path;
    return std::nullopt;
  }
  for (const auto& part : given) {
    if (part == "..") {
      errorText = "desFullPath must not contain \"..\": " + path;
      return std::nullopt;
    }
  }
  const fs::path normal = given.lexically_normal();
  if (!normal.has_filename()) {
    errorText = "desFullPath names no file: " + path;
    return std::nullopt;
  }
  return normal.string();
}

}  // namespace kelda
