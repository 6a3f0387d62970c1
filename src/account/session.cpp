#include "account/session.h"

#include <utility>

namespace kelda {

Session::Session(std::string openApiUrl, std::string downSvcUrl, LoginGrant& grant)
    : Session(std::move(openApiUrl), std::move(downSvcUrl),
              [&grant](const _login_param_tag& param, _userinfo_tag& user, std::string& err) {
                return grant.Pub_LoginHttps(param, user, err);
              }) {}

Session::Session(std::string openApiUrl, std::string downSvcUrl, GrantFunction grant)
    : m_grant(std::move(grant)) {
  m_openApiParam.strUrl = std::move(openApiUrl);
  m_downSvcParam.strUrl = std::move(downSvcUrl);
}

_baseparam_tag Session::openApiParam() const {
  std::lock_guard lock(m_mutex);
  return m_openApiParam;
}

_baseparam_tag Session::downSvcParam() const {
  std::lock_guard lock(m_mutex);
  return m_downSvcParam;
}

std::string Session::userName() const {
  std::lock_guard lock(m_mutex);
  return m_openApiParam.strName;
}

bool Session::signedIn() const {
  std::lock_guard lock(m_mutex);
  return !m_openApiParam.strToken.empty();
}

std::string Session::openApiUrl() const {
  std::lock_guard lock(m_mutex);
  return m_openApiParam.strUrl;
}

void Session::SignIn(const std::string& user, const std::string& password, const _userinfo_tag& grant) {
  std::lock_guard lock(m_mutex);
  for (auto* param : {&m_openApiParam, &m_downSvcParam}) {
    param->strUserId = grant.strOpenId;
    param->strToken = grant.strAccessToken;
    param->strName = user;
  }
  m_password = password;
  ++m_signInCount;
}

void Session::SignOut() {
  std::lock_guard lock(m_mutex);
  for (auto* param : {&m_openApiParam, &m_downSvcParam}) {
    param->strUserId.clear();
    param->strToken.clear();
    param->strName.clear();
  }
  m_password.clear();
  // A renewal running meanwhile must not bring the token back.
  ++m_signInCount;
}

std::string Session::RenewToken(const std::string& rejectedToken) {
  std::unique_lock lock(m_mutex);
  // The rejected request may have been sent just before another thread's renewal replaced the token; the
  // current one is then worth trying before the service is asked for yet another.
  if (!rejectedToken.empty() && !m_openApiParam.strToken.empty() &&
      rejectedToken != m_openApiParam.strToken && !m_renewing) {
    return m_openApiParam.strToken;
  }
  // Before the first sign-in there are no credentials to renew with.
  if (m_signInCount == 0) return {};
  if (m_renewing) {
    const uint64_t awaited = m_renewalCount;
    m_renewed.wait(lock, [&] { return m_renewalCount != awaited; });
    return m_lastRenewal;
  }

  m_renewing = true;
  const uint64_t signIn = m_signInCount;
  const _login_param_tag param{m_openApiParam.strUrl, m_openApiParam.strName, m_password};
  lock.unlock();

  // The grant runs without the lock: readers of the session must not wait for the network.
  _userinfo_tag user;
  std::string err;
  const int rc = m_grant(param, user, err);

  lock.lock();
  std::string result;
  if (rc == 0 && !user.strAccessToken.empty()) {
    if (signIn == m_signInCount) {
      m_openApiParam.strToken = user.strAccessToken;
      m_downSvcParam.strToken = user.strAccessToken;
    }
    // A sign-in that happened meanwhile brought a token of its own, which stays; the callers retry with it.
    result = m_openApiParam.strToken;
  }
  m_lastRenewal = result;
  m_renewing = false;
  ++m_renewalCount;
  lock.unlock();
  m_renewed.notify_all();
  return result;
}

}  // namespace kelda
