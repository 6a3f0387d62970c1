#include "account/account.h"

#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace kelda {

namespace {

// A database that cannot be opened in this time keeps failing the same way; the page is answered anyway.
constexpr std::chrono::seconds kEngineStartWait{30};

}  // namespace

Account::Account(const Settings& settings, HttpTransport& transport, LoginGrant& grant,
                 ClientService& clientService, DownloadService& downloadService, AppDatabases& databases,
                 SecretStore* secrets, MachineIdProvider machineId)
    : m_transport(transport),
      m_grant(grant),
      m_clientService(clientService),
      m_downloadService(downloadService),
      m_databases(databases),
      m_secrets(secrets),
      m_machineId(std::move(machineId)),
      m_session(settings.openApiUrl, settings.downloadServiceUrl, grant) {}

void Account::SetEngineStarter(EngineStarter starter) {
  std::lock_guard lock(m_starterMutex);
  m_engineStarter = std::move(starter);
}

LoginAnswer Account::Login(const std::string& user, const std::string& password, bool autologin,
                           bool rempwd) {
  const std::optional<bool> notRemembered = rempwd ? std::optional<bool>(false) : std::nullopt;

  _userinfo_tag granted;
  std::string err;
  const int grantStatus = m_grant.Pub_LoginHttps({m_session.openApiUrl(), user, password}, granted, err);
  if (grantStatus != 0) return {LoginResultJson(grantStatus, nullptr, {}, {}, notRemembered), err};

  // The session holds from here on, even when the service's answers below fail.
  m_session.SignIn(user, password, granted);
  const _baseparam_tag downSvcParam = m_session.downSvcParam();

  int status = 0;
  std::string error;
  std::vector<_userconfig_tag> configs;
  std::string configErr;
  const std::string machineId = m_machineId ? m_machineId() : std::string();
  const int configStatus = m_clientService.Pub_SendLogin2(downSvcParam, machineId, configs, configErr);
  if (configStatus == 0) {
    m_quotas.ApplyUserConfig(configs);
  } else {
    configs.clear();
    status = configStatus;
    error = configErr;
  }

  std::vector<_downkey_tag> counts;
  std::string countErr;
  const int countStatus = m_downloadService.Pub_GetUserDownCount(downSvcParam, counts, countErr);
  if (countStatus == 0) {
    m_quotas.ApplyDownCounts(counts);
  } else {
    counts.clear();
    if (status == 0) {
      status = countStatus;
      error = countErr;
    }
  }

  if (status != 0) return {LoginResultJson(status, &granted, configs, counts, notRemembered), error};

  // A user without a saved row starts from the defaults, not from the settings of whoever signed in before.
  LoginInfo record;
  const bool recorded = m_databases.SerializeLoginInfo(user, password, rempwd, autologin, record);
  record.strUserName = user;
  record.strPassword = password;
  record.bAutoLogin = autologin;
  // The password counts as remembered only when the secret store kept it; the page is told otherwise.
  const bool remembered = rempwd && m_secrets != nullptr && recorded && record.bSavePass;
  record.bSavePass = remembered;
  m_settings.set(record);

  startEngine(user);
  const std::optional<bool> rememberedMember = rempwd ? std::optional<bool>(remembered) : std::nullopt;
  return {LoginResultJson(0, &granted, configs, counts, rememberedMember), std::string()};
}

void Account::OpenOffline(const std::string& user, const LoginInfo& record) {
  m_settings.set(record);
  startEngine(user);
}

bool Account::RefreshUserConfig() {
  return m_quotas.RefreshUserConfig(m_transport, m_session.downSvcParam());
}

void Account::startEngine(const std::string& user) {
  EngineStarter starter;
  {
    std::lock_guard lock(m_starterMutex);
    starter = m_engineStarter;
  }
  if (!starter) return;
  // The engine runs until it is stopped, so it gets a thread of its own; the answer waits only until the
  // user's tasks are loaded, because a page creates or lists tasks right after signing in.
  auto loaded = std::make_shared<std::promise<void>>();
  auto notified = std::make_shared<std::once_flag>();
  auto started = [loaded, notified] { std::call_once(*notified, [&] { loaded->set_value(); }); };
  std::future<void> done = loaded->get_future();
  {
    std::lock_guard lock(m_starterMutex);
    m_engineThreads.emplace_back([starter = std::move(starter), user, started] {
      // Nothing may leave a thread. The engine reports its own failures, so anything arriving here escaped
      // it: that is a fault worth a line on stderr even without the debug channel.
      try {
        starter(user, started);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kelda: the download engine of %s stopped: %s\n", user.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "kelda: the download engine of %s stopped by an unknown exception\n",
                     user.c_str());
      }
      started();
    });
  }
  done.wait_for(kEngineStartWait);
}

Account::~Account() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_starterMutex);
    threads.swap(m_engineThreads);
  }
  for (auto& thread : threads) thread.join();
}

std::string LoginResultJson(int status, const _userinfo_tag* grant,
                            const std::vector<_userconfig_tag>& configs,
                            const std::vector<_downkey_tag>& counts, std::optional<bool> passwordRemembered) {
  Poco::JSON::Object answer(Poco::JSON_PRESERVE_KEY_ORDER);
  answer.set("status", status);
  answer.set("token", grant ? grant->strAccessToken : std::string());
  answer.set("openID", grant ? grant->strOpenId : std::string());
  answer.set("clientID", grant ? grant->strClientId : std::string());
  if (configs.empty()) {
    for (const char* name : kMaximaNames) answer.set(name, std::string());
  } else {
    for (const auto& item : configs) answer.set(item.ItemName, item.Value);
  }
  if (counts.empty()) {
    for (const char* name : kCountNames) answer.set(name, std::string());
  } else {
    for (const auto& item : counts) answer.set(item.Key, item.Value);
  }
  if (passwordRemembered) answer.set("passwordRemembered", *passwordRemembered);
  std::ostringstream out;
  answer.stringify(out);
  return out.str();
}

}  // namespace kelda
