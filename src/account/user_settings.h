#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "storage/app_databases.h"
#include "storage/login_info.h"

namespace kelda {

// The signed-in user's settings record. Replaced by the command thread (sign-in, saved settings) and read by
// the engine's subscription scan, so it is handed out as a copy taken under a lock.
class UserSettings {
 public:
  LoginInfo current() const;
  void set(const LoginInfo& record);

 private:
  mutable std::mutex m_mutex;
  LoginInfo m_record;
};

// A sign-in record as the page reads it: the eleven members in record order, indented by 3.
std::string LoginInfoToJson(const LoginInfo& record);

// A sign-in record from the page. Members absent or of another type keep the record's defaults: flags are
// taken only from JSON booleans and "iDefContent" only from a JSON integer; the texts are converted.
struct PageLoginInfo {
  LoginInfo record;
  bool hasUserName = false;  // "strUserName" was present, even empty
};
// nullopt when `text` is not a JSON object.
std::optional<PageLoginInfo> LoginInfoFromJson(const std::string& text);

// The getHisLogin answer: {"HisUser": [...]} with one record per saved user in table order, indented by 3;
// the empty text when the saved users cannot be read.
std::string HisLoginJson(AppDatabases& databases);

// The saveLoginUserInfo command: a record that names a user becomes the signed-in user's settings and is
// saved whole. Invalid JSON and records without "strUserName" change nothing. True when a record was saved.
bool SaveLoginUserInfo(const std::string& text, UserSettings& settings, AppDatabases& databases);
// Saves a whole sign-in record as the last signed-in user and makes it the signed-in user's settings record.
bool SaveLoginRecord(LoginInfo record, UserSettings& settings, AppDatabases& databases);

}  // namespace kelda
