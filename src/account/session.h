#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "service/login_grant.h"
#include "service/session_types.h"

namespace kelda {

// The session of the signed-in user: the two request parameters every service call starts from, with the
// credentials that renew an expired token. The command thread signs in; the engine's threads read the
// parameters and renew the token at the same time, so everything is handed out as copies taken under a lock.
class Session {
 public:
  // The password grant a renewal signs in with: LoginGrant::Pub_LoginHttps in the program.
  using GrantFunction = std::function<int(const _login_param_tag&, _userinfo_tag&, std::string&)>;

  // The base URLs are those of the open API and of the download service; tokens start empty.
  Session(std::string openApiUrl, std::string downSvcUrl, LoginGrant& grant);
  Session(std::string openApiUrl, std::string downSvcUrl, GrantFunction grant);

  _baseparam_tag openApiParam() const;
  _baseparam_tag downSvcParam() const;
  std::string userName() const;
  bool signedIn() const;

  // The open-API base URL the sign-in grants against.
  std::string openApiUrl() const;

  // Takes over a successful grant: the open id and token in both parameters, the user name and the password
  // that later renewals sign in with. A renewal running meanwhile does not overwrite the new token.
  void SignIn(const std::string& user, const std::string& password, const _userinfo_tag& grant);

  // Forgets the user, the token and the password; requests made afterwards are refused by the service and
  // no renewal signs in again.
  void SignOut();

  // Signs in again with the stored user and password and returns the new token, or "" when the grant fails
  // (nothing changes then). Callers that arrive while a renewal runs wait for it and share its result. A
  // caller that names the token the service rejected gets the current token without a new grant when that
  // token has been replaced since. Safe from any thread.
  std::string RenewToken(const std::string& rejectedToken = {});

 private:
  GrantFunction m_grant;

  mutable std::mutex m_mutex;
  std::condition_variable m_renewed;
  _baseparam_tag m_openApiParam;
  _baseparam_tag m_downSvcParam;
  std::string m_password;
  // Counts sign-ins, so that a renewal started for an earlier one does not replace a newer token.
  uint64_t m_signInCount = 0;
  bool m_renewing = false;
  // Counts finished renewals; a waiting caller recognises the end of the renewal it waited for.
  uint64_t m_renewalCount = 0;
  std::string m_lastRenewal;
};

}  // namespace kelda
