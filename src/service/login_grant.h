#pragma once

#include <string>

#include "platform/settings.h"
#include "service/http_client.h"
#include "service/session_types.h"

namespace kelda {

// The open API's password grant, which yields the session's open id and access token. Stateless apart from
// the transport; called from the command thread (sign-in) and from engine threads (token renewal).
class LoginGrant {
 public:
  // The client id and secret of `settings` are sent with every grant.
  LoginGrant(HttpTransport& transport, const Settings& settings);

  // Returns 0 with `user` filled; 2563 for an empty base URL (no request); a libcurl code with its text; 2567
  // for an answer that is no JSON object; or the API's non-zero "status" with its "message" in `err`.
  int Pub_LoginHttps(const _login_param_tag& param, _userinfo_tag& user, std::string& err);
  // The same grant as an explicit form POST.
  int Pub_Login(const _login_param_tag& param, _userinfo_tag& user, std::string& err);

 private:
  enum class Recipe { kPostInsecure, kPostForm };
  int Grant(Recipe recipe, const _login_param_tag& param, _userinfo_tag& user, std::string& err);

  HttpTransport& m_transport;
  std::string m_clientId;
  std::string m_clientSecret;
};

// The grant's form body; user name and password go percent-encoded byte by byte.
std::string LoginForm(const _login_param_tag& param, const std::string& clientId,
                      const std::string& clientSecret);

}  // namespace kelda
