/*
 * Parses JSON text and reads typed members out of Poco objects. Parse failures, wrong types and
 * out-of-range numbers come back as an empty optional, false or a null pointer instead of an
 * exception.
 */
#include "shell/json_text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <limits>
#include <sstream>

namespace kelda {

std::optional<Poco::Dynamic::Var> ParseJson(const std::string& text, std::string* errorText) {
  try {
    Poco::JSON::Parser parser;
    return parser.parse(text);
  } catch (const Poco::Exception& e) {
    // The error text is written only when a pointer is given; with null the caller just gets the
    // empty result.
    if (errorText) *errorText = e.displayText();
  } catch (const std::exception& e) {
    if (errorText) *errorText = e.what();
  }
  return std::nullopt;
}

Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text, std::string* errorText) {
  const auto parsed = ParseJson(text, errorText);
  if (!parsed) return nullptr;
  // A valid document whose top level is an array or a scalar is refused with its own error text,
  // so callers can tell it from a syntax error.
  if (parsed->type() != typeid(Poco::JSON::Object::Ptr)) {
    if (errorText) *errorText = "JSON Exception: not an object";
    return nullptr;
  }
  return parsed->extract<Poco::JSON::Object::Ptr>();
}

std::string JsonString(const Poco::JSON::Object& object) {
  std::ostringstream out;
  object.stringify(out, 0);
  return out.str();
}

std::string JsonString(const Poco::JSON::Array& array) {
  std::ostringstream out;
  array.stringify(out, 0);
  return out.str();
}

// All or nothing: a null array, or any element that is not an object, gives no result, while an
// empty array gives an empty vector.
std::optional<std::vector<Poco::JSON::Object::Ptr>> JsonObjects(const Poco::JSON::Array::Ptr& array) {
  if (!array) return std::nullopt;
  std::vector<Poco::JSON::Object::Ptr> objects;
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto object = array->getObject(static_cast<unsigned>(i));
    if (!object) return std::nullopt;
    objects.push_back(std::move(object));
  }
  return objects;
}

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

std::optional<int> JsonMemberInt(const Poco::JSON::Object& object, const std::string& key) {
  if (!object.has(key)) return std::nullopt;
  const Poco::Dynamic::Var value = object.get(key);
  // Booleans and non-integers are refused, and the value must fit int32: 2147483647 passes,
  // 2147483648 gives no result.
  if (value.isEmpty() || value.isBoolean() || !value.isInteger()) return std::nullopt;
  try {
    if (value.isSigned()) {
      const auto number = value.convert<Poco::Int64>();
      if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return std::nullopt;
      return static_cast<int>(number);
    }
    // Unsigned integers only need the upper bound checked.
    const auto number = value.convert<Poco::UInt64>();
    if (number > static_cast<Poco::UInt64>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int>(number);
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

std::optional<double> JsonMemberNumber(const Poco::JSON::Object& object, const std::string& key) {
  if (!object.has(key)) return std::nullopt;
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty() || value.isBoolean() || !value.isNumeric()) return std::nullopt;
  try {
    return value.convert<double>();
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

std::optional<int64_t> JsonMemberWholeNumber(const Poco::JSON::Object& object, const std::string& key) {
  if (!object.has(key)) return std::nullopt;
  const Poco::Dynamic::Var value = object.get(key);
  try {
    // Texts are parsed with stoll: "42" gives 42, while "abc" throws and gives no result.
    if (value.isString()) return std::stoll(value.extract<std::string>());
    if (value.isNumeric()) return value.convert<int64_t>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Reads the value as JsonMemberWholeNumber does, narrowed to int. A value outside int's range
// gives no result rather than being truncated.
std::optional<int> JsonMemberCount(const Poco::JSON::Object& object, const std::string& key) {
  const auto value = JsonMemberWholeNumber(object, key);
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*value);
}

// A missing member, or one that is null, an object or an array, reads as false, as does any value
// Poco cannot convert to bool.
bool JsonMemberFlag(const Poco::JSON::Object& object, const std::string& key) {
  if (!object.has(key)) return false;
  const Poco::Dynamic::Var value = object.get(key);
  if (!value.isBoolean() && !value.isNumeric() && !value.isString()) return false;
  try {
    return value.convert<bool>();
  } catch (const Poco::Exception&) {
    return false;
  }
}

}  // namespace kelda
