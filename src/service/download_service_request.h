#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "service/download_service_types.h"
#include "service/http_client.h"

namespace kelda {

// Builds one request object of the download service. Text members are percent-encoded first, so the JSON text
// never needs an escape for them; raw members go as they are.
struct Request {
  Json::Value value{Json::objectValue};

  void Text(const char* name, const std::string& text) { value[name] = UrlEncode(text); }
  void Raw(const char* name, const std::string& text) { value[name] = text; }
  void Number(const char* name, int number) { value[name] = number; }
  // An array of objects with one encoded text member each.
  void TextObjects(const char* name, const char* member, const std::vector<std::string>& texts) {
    Json::Value list(Json::arrayValue);
    for (const auto& text : texts) {
      Json::Value item;
      item[member] = UrlEncode(text);
      list.append(item);
    }
    value[name] = list;
  }
};

// The members of an expression record that getexpr and syncexpr share.
void ReadExprRecord(const Json::Value& element, _back_expr_tag& expr);

}  // namespace kelda
