#include "shell/json_text.h"

#include <Poco/Exception.h>

namespace kelda {

std::optional<std::string> JsonText(const Poco::Dynamic::Var& value) {
  try {
    if (value.isString()) return value.extract<std::string>();
    if (value.isNumeric() || value.isBoolean()) return value.toString();
  } catch (const Poco::Exception&) {
  }
  return std::nullopt;
}

std::optional<std::string> JsonMemberText(const Poco::JSON::Object& object, const std::string& key) {
  if (!object.has(key)) return std::nullopt;
  return JsonText(object.get(key));
}

}  // namespace kelda
