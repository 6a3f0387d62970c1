#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "account/quota_record.h"
#include "account/session.h"
#include "platform/environment.h"
#include "platform/settings.h"
#include "service/download_service.h"
#include "service/http_client.h"
#include "service/login_grant.h"
#include "service/open_api.h"
#include "service/service_error_reporter.h"
#include "shell/down_log.h"
#include "storage/app_databases.h"
#include "storage/data_locations.h"

namespace kelda::test {

// The settings of a client of the sample service at `serviceUrl` ("http://127.0.0.1:PORT/"): both back ends
// and the image server there, everything else from `base`.
inline Settings SettingsForService(const std::string& serviceUrl, const Settings& base = {}) {
  Settings settings = base;
  settings.openApiUrl = serviceUrl;
  settings.downloadServiceUrl = serviceUrl + "api-beta";
  settings.imageServerUrl = serviceUrl + "files/images/";
  return settings;
}

// The parts the application object builds a client from, built the same way over a folder of the test's:
// the settings, the transport and the service families over it, the session, the quotas, the data folders,
// the download log, the error reporter and the databases. Header-only; a test binary that uses it links the
// account, service and storage layers (the engine's and the extension apps' libraries bring them). Nothing
// is signed in until SignInToService.
class TestClient {
 public:
  // Over `rootFolder` (a text ending in "/", which outlives the client): data/, downloads/ and fallback/
  // below it. `grantStandIn` answers the session's sign-ins (token renewal) in place of the service's, when
  // given.
  TestClient(const std::string& rootFolder, Settings clientSettings, Session::GrantFunction grantStandIn = {})
      : settings(std::move(clientSettings)),
        transport(settings, Environment{}),
        grant(transport, settings),
        openApi(transport, settings),
        downloadService(transport, settings),
        session(settings.openApiUrl, settings.downloadServiceUrl,
                grantStandIn ? std::move(grantStandIn)
                             : Session::GrantFunction([this](const _login_param_tag& param,
                                                             _userinfo_tag& user, std::string& err) {
                                 return grant.Pub_LoginHttps(param, user, err);
                               })),
        locations(rootFolder + "data/", rootFolder + "downloads/", rootFolder + "fallback/"),
        downLog(locations.dataRootFolder()),
        reporter(
            downloadService, [this] { return session.downSvcParam(); }, downLog),
        databases(locations, settings.databaseKey, reporter) {}
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Signs in to the sample service the settings name as its default user, the way the account does: the
  // session, the user's quota settings and counts, and the user's databases.
  void SignInToService() {
    _login_param_tag login{settings.openApiUrl, "demo", "demo"};
    _userinfo_tag user;
    std::string err;
    EXPECT_EQ(grant.Pub_LoginHttps(login, user, err), 0) << err;
    session.SignIn("demo", "demo", user);
    EXPECT_TRUE(quotas.RefreshUserConfig(transport, session.downSvcParam()));
    std::vector<_downkey_tag> counts;
    EXPECT_EQ(downloadService.Pub_GetUserDownCount(session.downSvcParam(), counts, err), 0) << err;
    quotas.ApplyDownCounts(counts);
    databases.OpenUserDatabases("demo");
  }

  Settings settings;
  HttpTransport transport;
  LoginGrant grant;
  OpenApi openApi;
  DownloadService downloadService;
  Session session;
  QuotaRecord quotas;
  DataLocations locations;
  DownLog downLog;
  ServiceErrorReporter reporter;
  AppDatabases databases;
};

}  // namespace kelda::test
