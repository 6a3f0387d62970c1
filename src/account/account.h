#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "account/quota_record.h"
#include "account/session.h"
#include "account/user_settings.h"
#include "platform/adapter.h"
#include "platform/settings.h"
#include "service/client_service.h"
#include "service/download_service.h"
#include "service/http_client.h"
#include "service/login_grant.h"
#include "storage/app_databases.h"
#include "storage/secret_store.h"

namespace kelda {

// The result JSON and the error text of the login command.
using LoginAnswer = std::pair<std::string, std::string>;

// Sign-in, the session it yields, the user's quotas and settings. Owned by the application object; the
// command thread signs in and runs the settings commands, the engine's threads read the session, the quotas
// and the settings through the accessors, each of which is safe from any thread.
class Account {
 public:
  // Yields the machine identifier sent with the user-configuration request.
  using MachineIdProvider = std::function<std::string()>;
  // Starts the download engine for a user; run on a thread of its own after a full sign-in. It calls
  // `started` once the user's tasks are loaded; the sign-in answers only then (or after a bounded wait).
  using EngineStarter = std::function<void(const std::string& user, std::function<void()> started)>;

  // `secrets` is where remembered passwords go (the same store the databases were given); null when the
  // desktop has none, and then no password is remembered.
  Account(const Settings& settings, HttpTransport& transport, LoginGrant& grant, ClientService& clientService,
          DownloadService& downloadService, AppDatabases& databases, SecretStore* secrets,
          MachineIdProvider machineId = GetAdapterText);
  // Waits for the engine threads it started; their owner stops the engine first.
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // Set once by the application object before commands run; the engine is created after the account.
  void SetEngineStarter(EngineStarter starter);

  // The login command: password grant, user configuration, current counts; after all three succeeded the
  // sign-in is recorded and the engine started. Never throws.
  LoginAnswer Login(const std::string& user, const std::string& password, bool autologin, bool rempwd);

  // Opens `user`'s tasks for reading without reaching the service: the settings of the saved `record` and the
  // engine with the user's task list, which stays idle (tasks load paused) until a sign-in lets it download.
  void OpenOffline(const std::string& user, const LoginInfo& record);

  // The resetUserCfg command.
  bool RefreshUserConfig();
  // The getRealTimeDownCnt answer.
  std::string RealTimeDownCnt() const { return m_quotas.RealTimeDownCntJson(); }
  // The getHisLogin answer.
  std::string HisLogin() { return HisLoginJson(m_databases); }
  // The saveLoginUserInfo command.
  bool SaveLoginUserInfo(const std::string& text) {
    return kelda::SaveLoginUserInfo(text, m_settings, m_databases);
  }
  // The same for a record the dispatcher has already read.
  bool SaveLoginRecord(const LoginInfo& record) {
    return kelda::SaveLoginRecord(record, m_settings, m_databases);
  }

  Session& session() { return m_session; }
  const Session& session() const { return m_session; }
  QuotaRecord& quotas() { return m_quotas; }
  const QuotaRecord& quotas() const { return m_quotas; }
  UserSettings& settings() { return m_settings; }
  const UserSettings& settings() const { return m_settings; }

 private:
  void startEngine(const std::string& user);

  HttpTransport& m_transport;
  LoginGrant& m_grant;
  ClientService& m_clientService;
  DownloadService& m_downloadService;
  AppDatabases& m_databases;
  SecretStore* m_secrets;
  MachineIdProvider m_machineId;

  Session m_session;
  QuotaRecord m_quotas;
  UserSettings m_settings;

  std::mutex m_starterMutex;
  EngineStarter m_engineStarter;
  // One per full sign-in; each ends when the engine's work for its user ends.
  std::vector<std::thread> m_engineThreads;
};

// The login command's result JSON: "status", "token", "openID", "clientID", then the configuration items
// received (or the sixteen maxima names with ""), then the count items received (or the twelve count names
// with ""). `grant` is null when the grant failed. A given `passwordRemembered` is appended as a member of
// its own.
std::string LoginResultJson(int status, const _userinfo_tag* grant,
                            const std::vector<_userconfig_tag>& configs,
                            const std::vector<_downkey_tag>& counts,
                            std::optional<bool> passwordRemembered = std::nullopt);

}  // namespace kelda
