/*
 * Builds an ExAppInfo from a JSON app description with Poco's parser, copying ten named members
 * and leaving id, timestamp and status at their defaults. A parse error or a root that is not an
 * object gives null with a message; absent or unusable members give empty text or 0.
 */
#include "extapps/ex_app_info.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <typeinfo>

#include "shell/json_text.h"

namespace kelda {

namespace {

std::string TextMember(const Poco::JSON::Object& object, const char* key) {
  // Whatever JsonMemberText gives no value for becomes empty text.
  return JsonMemberText(object, key).value_or("");
}

int64_t NumberMember(const Poco::JSON::Object& object, const char* key) {
  // A missing member gives 0; a present one goes through Poco's Int64 conversion, so both 42 and
  // "42" give 42.
  if (!object.has(key)) return 0;
  try {
    return object.get(key).convert<Poco::Int64>();
  } catch (const Poco::Exception&) {
    // Not a number, nor a text that holds one.
    return 0;
  }
}

}  // namespace

ExAppPtr ParseExAppJson(const std::string& json, std::string& errorText) {
  Poco::Dynamic::Var parsed;
  try {
    Poco::JSON::Parser parser;
    parsed = parser.parse(json);
  } catch (const Poco::Exception& e) {
    errorText = e.displayText();
    return nullptr;
  }
  // A top-level array or scalar parses without error but is refused here.
  if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) {
    errorText = "the app description is not a JSON object";
    return nullptr;
  }
  const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
  auto app = std::make_shared<ExAppInfo>();
  app->key = TextMember(*object, "key");
  app->name = TextMember(*object, "name");
  app->author = TextMember(*object, "author");
  app->version = TextMember(*object, "version");
  app->img_url = TextMember(*object, "img_url");
  app->file_size = NumberMember(*object, "file_size");
  app->local_zip_path = TextMember(*object, "local_zip_path");
  app->local_size = NumberMember(*object, "local_size");
  app->local_exe_path = TextMember(*object, "local_exe_path");
  app->src_zip_url = TextMember(*object, "src_zip_url");
  return app;
}

}  // namespace kelda
