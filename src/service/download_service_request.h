#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

#include "service/answer_frame.h"
#include "service/download_service_types.h"
#include "service/http_client.h"

namespace kelda {

// Builds one request object of the download service. Text members are percent-encoded first, so the JSON text
// never needs an escape for them; raw members go as they are.
struct Request {
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object;

  void Text(const char* name, const std::string& text) { object->set(name, UrlEncode(text)); }
  void Raw(const char* name, const std::string& text) { object->set(name, text); }
  void Number(const char* name, int number) { object->set(name, number); }
  // An array of objects with one encoded text member each.
  void TextObjects(const char* name, const char* member, const std::vector<std::string>& texts) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& text : texts) {
      Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
      item->set(member, UrlEncode(text));
      list->add(item);
    }
    object->set(name, list);
  }
  JsonValue value() const { return object; }
};

// The members of an expression record that getexpr and syncexpr share.
void ReadExprRecord(const JsonValue& element, _back_expr_tag& expr);

}  // namespace kelda
