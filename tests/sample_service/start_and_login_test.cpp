/*
 * Starts its own sample service instances and checks startup, transport and sign-in end to end
 * through the plain libcurl helpers. Sandbox directories hold the generated TLS certificates and
 * the users files that some instances are started with. The login tests send a valid request and
 * variants that each change one field, then check the JSON status of every answer. The
 * user-configuration test does the same against the download service's form endpoint and its path
 * handling.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "http_client.h"
#include "support/sample_service.h"
#include "support/sandbox.h"
#include "support/test_certificates.h"

namespace kelda::test {
namespace {

TEST(SampleServiceStart, PortZeroGivesAFreePortAndItsAddressLine) {
  SampleService service;
  // With no arguments the service binds a free loopback port and reports it in baseUrl.
  EXPECT_TRUE(std::regex_match(service.baseUrl(), std::regex(R"(http://127\.0\.0\.1:\d+/)")))
      << service.baseUrl();
  EXPECT_GT(service.port(), 0);
  EXPECT_NE(service.port(), 7630);
  HttpResult root = httpGet(service.baseUrl());
  EXPECT_EQ(root.status, 200);
  // The root answers with JSON whose docs field is the default million.
  EXPECT_EQ(root.json()["docs"].asUInt64(), 1000000u);
}

TEST(SampleServiceStart, TwoServicesRunSideBySide) {
  SampleService a, b;
  // Each instance binds its own port, and both serve their root.
  EXPECT_NE(a.port(), b.port());
  EXPECT_EQ(httpGet(a.baseUrl()).status, 200);
  EXPECT_EQ(httpGet(b.baseUrl()).status, 200);
}

// With --tls the service speaks HTTPS only, under the certificate it was given; with --latency every answer
// but the tests' own inspection waits, the first on a connection longer; /_sample/stats counts connections.
TEST(SampleServiceStart, TlsLatencyAndConnectionCount) {
  Sandbox box;
  const TestCertificates certificates = makeTestCertificates(box.path("tls"));
  constexpr int kLatencyMs = 200;
  // --tls takes the certificate and key paths; --latency takes milliseconds.
  SampleService service({"--tls", certificates.serverCert.string(), certificates.serverKey.string(),
                         "--latency", std::to_string(kLatencyMs)});
  ASSERT_TRUE(std::regex_match(service.baseUrl(), std::regex(R"(https://127\.0\.0\.1:\d+/)")))
      << service.baseUrl();

  // The time covers the whole request, handshakes included.
  const auto start = std::chrono::steady_clock::now();
  HttpResult root = httpGetTrusting(service.baseUrl(), certificates.caCert.string());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(root.curlCode, 0);
  EXPECT_EQ(root.status, 200);
  // The root advertises the download service as base URL plus "api-beta".
  EXPECT_EQ(root.json()["downloadService"].asString(), service.baseUrl() + "api-beta");
  // The answer, the TCP handshake and the TLS handshake: three round trips at least.
  EXPECT_GE(elapsed, std::chrono::milliseconds(3 * kLatencyMs));

  const auto unrelated = makeUnrelatedAuthority(box.path("other"));
  // A CA unrelated to the server certificate must fail verification in libcurl.
  EXPECT_EQ(httpGetTrusting(service.baseUrl(), unrelated.string()).curlCode, CURLE_PEER_FAILED_VERIFICATION);
  // Plain HTTP to the TLS port gets no HTTP answer, so status stays 0.
  EXPECT_EQ(httpGet("http://127.0.0.1:" + std::to_string(service.port()) + "/").status, 0);

  HttpResult stats = httpGetTrusting(service.baseUrl() + "_sample/stats", certificates.caCert.string());
  ASSERT_EQ(stats.status, 200);
  // Each request above came on a connection of its own; those refused in the handshake may not be counted.
  EXPECT_GE(stats.json()["connections"].asInt(), 2) << stats.body;
  // Root and stats are certain; the unrelated-CA attempt and the plain-HTTP attempt may or may not
  // be counted, hence 2 to 4.
  EXPECT_LE(stats.json()["connections"].asInt(), 4) << stats.body;
}

struct LoginCase {
  const char* name;
  std::string form;
  int status;
};

TEST(SampleServiceLogin, PasswordGrantAcceptsOnlyTheExactClientRequest) {
  SampleService service;
  const std::string credentials = std::string("&client_id=") + kClientId + "&client_secret=" + kClientSecret;
  // "de-mo" holds a raw '-', which urlEncode would turn into %2D, so the service treats it as
  // unencoded and answers 11402.
  const LoginCase cases[] = {
      {"good", "&user_account=demo&user_password=demo" + credentials + "&grant_type=password", 0},
      {"wrong password", "&user_account=demo&user_password=demx" + credentials + "&grant_type=password",
       10003},
      {"unknown user", "&user_account=nobody&user_password=demo" + credentials + "&grant_type=password",
       10003},
      {"wrong secret",
       std::string("&user_account=demo&user_password=demo&client_id=") + kClientId +
           "&client_secret=7E4203DC33931E000BF527977693D23E&grant_type=password",
       10001},
      {"wrong grant", "&user_account=demo&user_password=demo" + credentials + "&grant_type=client", 10002},
      {"missing grant", "&user_account=demo&user_password=demo" + credentials, 11401},
      {"password not encoded",
       "&user_account=demo&user_password=de-mo" + credentials + "&grant_type=password", 11402},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = httpPost(service.openApiUrl() + "oauth2/json/user/login", c.form);
    // Login always answers HTTP 200; success or refusal is in the JSON status.
    ASSERT_EQ(r.status, 200);
    Json::Value answer = r.json();
    EXPECT_EQ(answer["status"].asInt(), c.status) << r.body;
    if (c.status == 0) {
      EXPECT_FALSE(answer["access_token"].asString().empty());
      EXPECT_FALSE(answer["open_id"].asString().empty());
      // open_key only has to be present, with any value.
      EXPECT_TRUE(answer.isMember("open_key"));
    } else {
      EXPECT_FALSE(answer["message"].asString().empty());
    }
  }
}

TEST(SampleServiceLogin, UsersFileReplacesTheDemoUserAndEncodedPasswordsDecode) {
  Sandbox sandbox;
  // One user per line: name, password, then config items; '#' starts a comment.
  writeFile(sandbox.path("users"), "# test users\nalice p&ss=1 MaxCntOnBIB=5\n");
  SampleService service({"--users", sandbox.path("users").string()});
  // signIn encodes "p&ss=1" as "p%26ss%3D1", so success shows the service decodes it.
  Session alice = signIn(service, "alice", "p&ss=1");
  EXPECT_FALSE(alice.token.empty());
  HttpResult demo = httpPost(service.openApiUrl() + "oauth2/json/user/login",
                             std::string("&user_account=demo&user_password=demo&client_id=") + kClientId +
                                 "&client_secret=" + kClientSecret + "&grant_type=password");
  // Once a users file is given, the built-in demo user is refused with 10003.
  EXPECT_EQ(demo.json()["status"].asInt(), 10003);
}

TEST(SampleServiceLogin, ClientServiceUserConfigNeedsTheSessionAndTheClientForm) {
  SampleService service;
  Session s = signIn(service);
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded",
                                         "charsets: utf-8"};
  std::string url = service.downloadServiceUrl() + "/user/config";
  // Unlike open-API forms, this body has no leading "&"; the MAC field is encoded, so '@' and '-'
  // become %40 and %2D.
  std::string good = "userId=" + urlEncode(s.openId) + "&token=" + urlEncode(s.token) +
                     "&name=demo&macAddr=" + urlEncode("eth0@00-11-22-33-44-55@10.0.0.2");
  Json::Value answer = httpPost(url, good, form).json();
  ASSERT_EQ(answer["status"].asInt(), 0) << answer;
  std::map<std::string, std::string> items;
  for (const auto& item : answer["configs"]) items[item["itemName"].asString()] = item["value"].asString();
  // Expects 16 configuration items, keyed by itemName.
  EXPECT_EQ(items.size(), 16u);
  EXPECT_EQ(items.count("MaxCntOnBIB"), 1u);
  EXPECT_EQ(items.count("CurrentDate"), 1u);

  struct Refusal {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
  };
  // Each refusal changes one thing from the good request; refusals report their text in ErrorMsg,
  // not message.
  const Refusal refusals[] = {
      {"leading ampersand", "&" + good, form},
      {"no charsets header", good, {"Content-Type: application/x-www-form-urlencoded"}},
      {"mac not encoded",
       "userId=" + urlEncode(s.openId) + "&token=" + urlEncode(s.token) + "&name=demo&macAddr=eth0@00-11",
       form},
      {"wrong token", "userId=" + urlEncode(s.openId) + "&token=abc&name=demo&macAddr=x", form},
      {"missing name", "userId=" + urlEncode(s.openId) + "&token=" + urlEncode(s.token) + "&macAddr=x", form},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    Json::Value refused = httpPost(url, r.body, r.headers).json();
    EXPECT_NE(refused["status"].asInt(), 0);
    EXPECT_FALSE(refused["ErrorMsg"].asString().empty()) << refused;
  }

  // The refresh page as the client addresses it: the base, "/" and the page. A doubled slash anywhere in a
  // path is not found, as on the real service.
  const std::string page = "/plugin/user-info/information/" + s.openId;
  // The page answers without a session, and its config object spells the item in lower camel case.
  Json::Value info = httpGet(service.downloadServiceUrl() + page).json();
  EXPECT_TRUE(info["config"]["maxCntOnBIB"].isIntegral()) << info;
  // Three doubled slashes: the added "/" before page, baseUrl's own trailing slash before
  // "/api-beta", and "//user".
  for (const std::string& doubled :
       {service.downloadServiceUrl() + "/" + page, service.baseUrl() + "/api-beta" + page,
        service.downloadServiceUrl() + "//user/config"})
    EXPECT_EQ(httpGet(doubled).status, 404) << doubled;
}

}  // namespace
}  // namespace kelda::test
