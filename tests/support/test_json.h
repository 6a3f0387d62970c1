#pragma once

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>

namespace kelda::test {

// What the sample service records and reports, read with a parser apart from the one the programs use, so
// that a fault of theirs cannot hide itself. True when `text` is a JSON object.
inline bool ParseTestJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kelda::test
