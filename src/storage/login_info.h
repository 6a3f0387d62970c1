#pragma once

#include <cstdint>
#include <string>

namespace kelda {

// One saved sign-in with the user's settings: a row of userinfo in AppSetting.db. A fresh record asks before
// closing and minimises on close; every other flag is off and only bibliographic records are selected.
struct LoginInfo {
  std::string strUserName;
  std::string strPassword;
  std::string strDefSaveDir;
  bool bSavePass = false;
  bool bAutoLogin = false;
  bool bClosePrompt = true;
  bool bCloseMinimize = true;
  bool bLastLoginUser = false;
  bool bDelFile = false;
  bool bAutoDownOrder = false;
  int32_t iDefContent = 1;

  friend bool operator==(const LoginInfo&, const LoginInfo&) = default;
};

}  // namespace kelda
