#pragma once

#include <string>

namespace kelda {

// Records every service family shares: the first parameter of each request, and the password grant's records.
// Texts are UTF-8 byte strings.

// The common first parameter of every service request: the back end's base URL and the session.
struct _baseparam_tag {
  std::string strUrl;
  std::string strUserId;  // the user's open id
  std::string strToken;   // access token
  std::string strName;    // user name
};

// The password grant's request and answer.
struct _login_param_tag {
  std::string strUrl;  // open-API base URL
  std::string strUser;
  std::string strPassword;
};

struct _userinfo_tag {
  std::string strOpenId;
  std::string strAccessToken;
  std::string strOpenKey;
  std::string strClientId;
  std::string strClientSecret;
};

}  // namespace kelda
