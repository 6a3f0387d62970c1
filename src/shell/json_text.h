#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelda {

// A JSON text as a value; nothing, with the parser's message in `errorText` when one is given, when the text
// is no JSON.
std::optional<Poco::Dynamic::Var> ParseJson(const std::string& text, std::string* errorText = nullptr);

// A JSON text that must be an object; null, with the parser's message or "JSON Exception: not an object",
// when it is not.
Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text, std::string* errorText = nullptr);

// The compact JSON text of an object or an array, members in the order the object keeps them.
std::string JsonString(const Poco::JSON::Object& object);
std::string JsonString(const Poco::JSON::Array& array);

// The entries of a list that must hold objects only; nothing when `array` is null or an entry is no object.
std::optional<std::vector<Poco::JSON::Object::Ptr>> JsonObjects(const Poco::JSON::Array::Ptr& array);

// Each object of list `key` in the JSON object of `json`, read by `read`; nothing when the text is no object,
// or its `key` no list of objects only.
template <typename Read>
auto JsonListOf(const std::string& json, const std::string& key, Read read) {
  std::optional<std::vector<std::invoke_result_t<Read, const Poco::JSON::Object&>>> rows;
  const auto object = ParseJsonObject(json);
  const auto objects = object ? JsonObjects(object->getArray(key)) : std::nullopt;
  if (!objects) return rows;
  rows.emplace();
  for (const auto& entry : *objects) rows->push_back(read(*entry));
  return rows;
}

// The text form of a JSON value that came from the page or a peer: a string as it stands, a number or a
// boolean in its JSON spelling. Null, objects and arrays have no text form, so a field fed from them keeps
// its default.
std::optional<std::string> JsonText(const Poco::Dynamic::Var& value);

// A member's text form; nothing when the member is absent or has no text form.
std::optional<std::string> JsonMemberText(const Poco::JSON::Object& object, const std::string& key);

// A member holding a JSON integer that fits 32 bits. Booleans, texts and fractions do not count.
std::optional<int> JsonMemberInt(const Poco::JSON::Object& object, const std::string& key);

// A member holding a JSON number. Booleans and texts do not count.
std::optional<double> JsonMemberNumber(const Poco::JSON::Object& object, const std::string& key);

// A whole number the service may give as a JSON number or as numeric text, the text read up to its first
// character that is no digit; a fraction is cut to its whole part. Nothing when the member is absent or
// neither.
std::optional<int64_t> JsonMemberWholeNumber(const Poco::JSON::Object& object, const std::string& key);
// The same for a count, which must fit an int.
std::optional<int> JsonMemberCount(const Poco::JSON::Object& object, const std::string& key);

// A member that is true, a number other than 0 or a text other than "", "0" and "false"; false when absent
// or anything else.
bool JsonMemberFlag(const Poco::JSON::Object& object, const std::string& key);

}  // namespace kelda
