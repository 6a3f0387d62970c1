/*
 * Converts the sign-in settings record between its struct form and the page's JSON, lists the
 * saved users for the page, and saves a record the page sends. LoginInfoObject builds the ordered
 * object used both for a single record and for each row of the saved-user list. LoginInfoFromJson
 * reads a record back through the Take helpers, each of which leaves its field untouched when the
 * member is missing or of another type. SaveLoginUserInfo parses the text and passes it to
 * SaveLoginRecord, which writes the database before it replaces the record that UserSettings hands
 * out as copies under its mutex.
 */
#include "account/user_settings.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <limits>
#include <sstream>
#include <vector>

#include "shell/json_text.h"

namespace kelda {
namespace {

Poco::JSON::Object::Ptr LoginInfoObject(const LoginInfo& record) {
  // Key order is preserved, so the text lists the members in the order they are set below.
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
  object->set("strUserName", record.strUserName);
  object->set("strPassword", record.strPassword);
  object->set("strDefSaveDir", record.strDefSaveDir);
  object->set("bSavePass", record.bSavePass);
  object->set("bAutoLogin", record.bAutoLogin);
  object->set("bClosePrompt", record.bClosePrompt);
  object->set("bCloseMinimize", record.bCloseMinimize);
  object->set("bLastLoginUser", record.bLastLoginUser);
  object->set("bDelFile", record.bDelFile);
  object->set("bAutoDownOrder", record.bAutoDownOrder);
  object->set("iDefContent", record.iDefContent);
  return object;
}

void TakeText(const Poco::JSON::Object& object, const char* key, std::string& field) {
  // The field changes only when JsonMemberText yields a value; otherwise it keeps what it held,
  // which is the record's default for a freshly parsed page.
  if (auto text = JsonMemberText(object, key)) field = std::move(*text);
}

void TakeFlag(const Poco::JSON::Object& object, const char* key, bool& field) {
  if (!object.has(key)) return;
  const Poco::Dynamic::Var value = object.get(key);
  // Only a JSON boolean counts: a number or a string such as "true" leaves the flag as it was.
  if (value.isBoolean()) field = value.extract<bool>();
}

void TakeInteger(const Poco::JSON::Object& object, const char* key, int32_t& field) {
  if (!object.has(key)) return;
  const Poco::Dynamic::Var value = object.get(key);
  // Floats and strings are skipped. Converting to 64 bits first lets an out-of-range value be
  // rejected instead of truncated: 5000000000 leaves the field unchanged, while -1 is stored.
  if (!value.isInteger()) return;
  try {
    // A value beyond the 32-bit range is no default content the program could have saved.
    const auto number = value.convert<Poco::Int64>();
    if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max()) {
      field = static_cast<int32_t>(number);
    }
  } catch (const Poco::Exception&) {
  }
}

}  // namespace

LoginInfo UserSettings::current() const {
  std::lock_guard lock(m_mutex);
  return m_record;
}

void UserSettings::set(const LoginInfo& record) {
  std::lock_guard lock(m_mutex);
  m_record = record;
}

std::string LoginInfoToJson(const LoginInfo& record) {
  std::ostringstream out;
  // The indent of 3 matches the other JSON answers built in this file.
  LoginInfoObject(record)->stringify(out, 3);
  return out.str();
}

std::optional<PageLoginInfo> LoginInfoFromJson(const std::string& text) {
  Poco::JSON::Object::Ptr object;
  try {
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var root = parser.parse(text);
    // A top-level array or scalar parses without error but is no record, so it is refused like
    // unparsable text.
    if (root.type() != typeid(Poco::JSON::Object::Ptr)) return std::nullopt;
    object = root.extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (object.isNull()) return std::nullopt;

  PageLoginInfo page;
  LoginInfo& record = page.record;
  // Checked on its own because TakeText may skip the member: an empty or non-text user name still
  // counts as present.
  page.hasUserName = object->has("strUserName");
  TakeText(*object, "strUserName", record.strUserName);
  TakeText(*object, "strPassword", record.strPassword);
  TakeText(*object, "strDefSaveDir", record.strDefSaveDir);
  TakeFlag(*object, "bSavePass", record.bSavePass);
  TakeFlag(*object, "bAutoLogin", record.bAutoLogin);
  TakeFlag(*object, "bClosePrompt", record.bClosePrompt);
  TakeFlag(*object, "bCloseMinimize", record.bCloseMinimize);
  TakeFlag(*object, "bLastLoginUser", record.bLastLoginUser);
  TakeFlag(*object, "bDelFile", record.bDelFile);
  TakeFlag(*object, "bAutoDownOrder", record.bAutoDownOrder);
  TakeInteger(*object, "iDefContent", record.iDefContent);
  return page;
}

std::string HisLoginJson(AppDatabases& databases) {
  std::vector<LoginInfo> rows;
  // A failed read gives the empty text rather than an empty list, so the page can tell a failure
  // from having no saved users.
  if (!databases.GetLoginInfo(rows)) return {};
  Poco::JSON::Array::Ptr users = new Poco::JSON::Array;
  // Beside the record, the folder new tasks go to when the user chose none: KeldaDownload under the XDG
  // download folder, the one the engine's own downloads use for them too. The record's own folder stays as
  // saved, since an empty one also says where the user's extension apps are.
  std::string downloads;
  for (const auto& row : rows) {
    auto object = LoginInfoObject(row);
    if (row.strDefSaveDir.empty()) {
      // The default folder is looked up on the first row that has no folder and is then reused for
      // the later ones.
      if (downloads.empty()) downloads = databases.locations().defaultDownloadFolder();
      object->set("strDownloadDir", downloads);
    }
    users->add(object);
  }
  Poco::JSON::Object answer(Poco::JSON_PRESERVE_KEY_ORDER);
  answer.set("HisUser", users);
  std::ostringstream out;
  answer.stringify(out, 3);
  return out.str();
}

bool SaveLoginUserInfo(const std::string& text, UserSettings& settings, AppDatabases& databases) {
  auto page = LoginInfoFromJson(text);
  // Unparsable text or a record without a user name returns false before anything is written or
  // replaced.
  if (!page || !page->hasUserName) return false;
  return SaveLoginRecord(std::move(page->record), settings, databases);
}

bool SaveLoginRecord(LoginInfo record, UserSettings& settings, AppDatabases& databases) {
  // Saving marks the record as the last signed-in user and settles whether its password is remembered; the
  // settings record takes it as saved.
  const bool saved = databases.SerializeLoginInfo(record);
  // The settings take the record even when the database write failed; the result reports only that
  // write.
  settings.set(record);
  return saved;
}

}  // namespace kelda
