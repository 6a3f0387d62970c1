#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/settings.h"
#include "service/answer_frame.h"
#include "service/http_client.h"
#include "service/login_grant.h"
#include "service/session_types.h"
#include "support/nginx_fixture.h"
#include "support/sample_service.h"
#include "support/test_json.h"

namespace kelda::test {

// A sample service, a transport and the session of the service's default user, as the endpoint tests need
// them.
class EndpointPeer {
 public:
  explicit EndpointPeer(const std::vector<std::string>& serviceArgs = {})
      : svc(serviceArgs), transport(settings, Environment{}) {}

  // Signs in as `name`; false when the grant fails.
  bool SignIn(const std::string& name = "demo", const std::string& password = "demo") {
    LoginGrant grant(transport, settings);
    std::string err;
    userName = name;
    return grant.Pub_LoginHttps({svc.openApiUrl(), name, password}, user, err) == 0;
  }

  _baseparam_tag OpenApiBase() const {
    return {svc.openApiUrl(), user.strOpenId, user.strAccessToken, userName};
  }
  _baseparam_tag DownServiceBase() const {
    return {svc.downloadServiceUrl(), user.strOpenId, user.strAccessToken, userName};
  }

  // {"requests": [...], "errors": [...]} as the service recorded them.
  Json::Value Log() {
    std::string body, err;
    EXPECT_EQ(transport.Pub_Get(svc.baseUrl() + "_sample/log", body, err), 0) << err;
    Json::Value log;
    EXPECT_TRUE(ParseTestJson(body, log)) << body;
    return log;
  }

  void SetFaults(const std::string& json) {
    std::string body, err;
    ASSERT_EQ(transport.Pub_Post(svc.baseUrl() + "_sample/faults", json, body, err), 0) << err << body;
  }

  SampleService svc;
  Settings settings;
  HttpTransport transport;
  _userinfo_tag user;
  std::string userName;
};

inline std::string ClosedLoopbackUrl() {
  return "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
}

}  // namespace kelda::test
