#include "service/answer_frame.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/text.h"
#include "service/http_client.h"
#include "service/result_codes.h"

namespace kelda {

bool ParseJsonObject(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  try {
    // A hostile nesting depth makes the reader throw instead of returning false.
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!parsed.isObject()) return false;
  root = std::move(parsed);
  return true;
}

std::string RepairJsonEscapes(const std::string& body) {
  std::string text = body;
  for (const char* escape : {"\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u"})
    text = ReplaceAll(text, escape, std::string("\\") + escape);
  return text;
}

const Json::Value& Member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return Json::Value::nullSingleton();
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : Json::Value::nullSingleton();
}

const Json::Value& Elements(const Json::Value& object, const char* key) {
  const Json::Value& member = Member(object, key);
  return member.isArray() ? member : Json::Value::nullSingleton();
}

std::string TextOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      return value.asString();
    default:
      return {};
  }
}

std::string TextMember(const Json::Value& object, const char* key) {
  return TextOf(Member(object, key));
}

std::vector<std::string> TextListMember(const Json::Value& object, const char* key) {
  std::vector<std::string> list;
  for (const auto& item : Elements(object, key)) list.push_back(TextOf(item));
  return list;
}

int AtoiText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

namespace {

// An integer as the answer wrote it, not a number with a fraction that happens to be whole.
bool IsInteger(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue;
}

}  // namespace

int IntOrAtoi(const Json::Value& value) {
  if (IsInteger(value) && value.isInt()) return value.asInt();
  return AtoiText(TextOf(value));
}

int IntMember(const Json::Value& object, const char* key) {
  const Json::Value& member = Member(object, key);
  return IsInteger(member) && member.isInt() ? member.asInt() : 0;
}

void IntMemberIfInteger(const Json::Value& object, const char* key, int32_t& field) {
  const Json::Value& member = Member(object, key);
  if (IsInteger(member) && member.isInt()) field = member.asInt();
}

uint32_t UIntMember(const Json::Value& object, const char* key) {
  const Json::Value& member = Member(object, key);
  return IsInteger(member) && member.isUInt() ? member.asUInt() : 0;
}

int ReadAnswerFrame(const std::string& body, const char* statusKey, const char* messageKey, Json::Value& root,
                    std::string& err) {
  if (!ParseJsonObject(body, root)) {
    err = OwnCodeText(kErrBadJson);
    return kErrBadJson;
  }
  const int status = IntOrAtoi(Member(root, statusKey));
  if (status != 0) err = TextMember(root, messageKey);
  return status;
}

int ReadRepairedAnswerFrame(const std::string& body, const std::string& secret, Json::Value& root,
                            std::string& err) {
  if (!ParseJsonObject(body, root) && !ParseJsonObject(RepairJsonEscapes(body), root)) {
    std::printf("%s\n", HideSecret(body, secret).c_str());
    std::fflush(stdout);
    err = OwnCodeText(kErrBadJson);
    return kErrBadJson;
  }
  const int status = IntOrAtoi(Member(root, "status"));
  if (status != 0) err = TextMember(root, "message");
  return status;
}

std::string StyledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string JoinUrl(const std::string& base, const std::string& path) {
  if (!base.empty() && base.back() == '/') return base + path;
  return base + "/" + path;
}

std::string HideSecret(const std::string& text, const std::string& secret) {
  std::string out = text;
  if (!secret.empty()) {
    out = ReplaceAll(out, secret, "[hidden]");
    out = ReplaceAll(out, UrlEncode(secret), "[hidden]");
  }
  return RedactUrlQueries(out);
}

}  // namespace kelda
