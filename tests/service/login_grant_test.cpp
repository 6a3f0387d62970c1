/*
 * Tests for LoginGrant, which exchanges an account name and password for an access token, open id
 * and client credentials. Each scenario starts an EndpointPeer and runs through the Grant helper
 * once per recipe, Pub_LoginHttps or Pub_Login. It then checks the returned code, the error text
 * and the user record. Lower-level tests call the pieces sign-in relies on directly: LoginForm
 * builds the request body, ReadAnswerFrame reads the status and message members, and AtoiText
 * turns status text into a number.
 */
#include "service/login_grant.h"

#include <gtest/gtest.h>

#include <climits>

#include "service/answer_frame.h"
#include "service/endpoint_peer.h"
#include "service/open_api.h"
#include "service/result_codes.h"
#include "support/network_texts.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::EndpointPeer;

enum class Recipe { kHttps, kForm };

// Builds a fresh LoginGrant from the peer's transport and settings on every call, so no state
// carries between recipes or URLs; returns the entry point's code and leaves its message in err.
int Grant(EndpointPeer& peer, Recipe recipe, const _login_param_tag& param, _userinfo_tag& user,
          std::string& err) {
  LoginGrant grant(peer.transport, peer.settings);
  return recipe == Recipe::kHttps ? grant.Pub_LoginHttps(param, user, err)
                                  : grant.Pub_Login(param, user, err);
}

// Drops the last character; it is only called on openApiUrl(), so the same service is reached
// through a base URL without its trailing slash. Expects a non-empty string.
std::string WithoutSlash(std::string url) {
  url.pop_back();
  return url;
}

TEST(LoginGrantTest, BothRecipesSignInWithAndWithoutTrailingSlash) {
  EndpointPeer peer;
  for (Recipe recipe : {Recipe::kHttps, Recipe::kForm}) {
    for (const std::string& url : {peer.svc.openApiUrl(), WithoutSlash(peer.svc.openApiUrl())}) {
      SCOPED_TRACE(url);
      _userinfo_tag user;
      std::string err;
      ASSERT_EQ(Grant(peer, recipe, {url, "demo", "demo"}, user, err), 0) << err;
      EXPECT_FALSE(user.strAccessToken.empty());
      EXPECT_EQ(user.strOpenId.size(), 32u);
      EXPECT_FALSE(user.strOpenKey.empty());
      EXPECT_EQ(user.strClientId, "D83A0F6E25B71C94E0A6D3F8B12C7E40");
      EXPECT_EQ(user.strClientSecret, "7E769C02E7CAAD60EC5188B1A68A0367");

      // The session works: the open API accepts the open id and token.
      _baseparam_tag base{url, user.strOpenId, user.strAccessToken, "demo"};
      std::vector<_issue_tag> issues;
      OpenApi api(peer.transport, peer.settings);
      EXPECT_EQ(api.Pub_GetIssuesInfo(base, issues, err), 0) << err;
    }
  }
}

TEST(LoginGrantTest, WrongPasswordGivesTheServiceStatusAndMessage) {
  EndpointPeer peer;
  for (Recipe recipe : {Recipe::kHttps, Recipe::kForm}) {
    _userinfo_tag user;
    std::string err;
    // A rejected password returns the service's own status rather than a local code; err carries
    // the service's message and the user record stays empty.
    EXPECT_EQ(Grant(peer, recipe, {peer.svc.openApiUrl(), "demo", "wrong"}, user, err), 10003);
    EXPECT_EQ(err, "用户名或密码错误");
    EXPECT_TRUE(user.strAccessToken.empty());
    EXPECT_TRUE(user.strOpenId.empty());
    EXPECT_TRUE(user.strClientId.empty());
  }
}

// Names and passwords with form delimiters, non-ASCII bytes, or more than a kilobyte once encoded.
TEST(LoginGrantTest, AwkwardCredentialsArriveWhole) {
  std::string longPassword;
  // Each character is three UTF-8 bytes and each byte becomes three characters when
  // percent-encoded, so 400 of them give 1200 bytes and 3600 encoded characters.
  for (int i = 0; i < 400; ++i) longPassword += "密";
  test::Sandbox sandbox;
  const std::string usersFile = sandbox.path("users").string();
  // One account per line, name then password separated by a space; the first account puts &, = and
  // + into both fields.
  test::writeFile(usersFile, "a&b=c+d p&w=1+2\n张三 口令\nlong " + longPassword + "\n");
  EndpointPeer peer({"--users", usersFile});

  struct Case {
    std::string name, password;
  };
  for (const Case& c : {Case{"a&b=c+d", "p&w=1+2"}, Case{"张三", "口令"}, Case{"long", longPassword}}) {
    SCOPED_TRACE(c.name);
    _userinfo_tag user;
    std::string err;
    EXPECT_EQ(Grant(peer, Recipe::kHttps, {peer.svc.openApiUrl(), c.name, c.password}, user, err), 0) << err;
  }
}

TEST(LoginGrantTest, FormEncodesNameAndPasswordByteByByte) {
  // The &, = and + in the name, the space and the three bytes of the character are
  // percent-encoded, space as %20 rather than +, while letters and the dot pass through; the body
  // starts with an ampersand and the client id and secret are copied unchanged.
  EXPECT_EQ(LoginForm({"http://x/", "a&b=c+d", "中 ."}, "ID", "SECRET"),
            "&user_account=a%26b%3Dc%2Bd&user_password=%E4%B8%AD%20.&client_id=ID&client_secret=SECRET"
            "&grant_type=password");
}

TEST(LoginGrantTest, FailuresBeforeAndDuringTheTransfer) {
  EndpointPeer peer;
  struct Case {
    std::string url;
    int result;
    std::string err;
  };
  const std::string closed = test::ClosedLoopbackUrl();
  // The empty URL is refused before any transfer starts, while the closed port and the missing
  // path fail inside the transfer.
  const Case cases[] = {
      {"", kErrEmptyUrl, "网络地址不正确（网络地址不能为空）"},
      {closed, 7, test::RefusedText(closed)},
      {peer.svc.baseUrl() + "nothing/", 22, test::NotFoundText(peer.svc.baseUrl())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    _userinfo_tag user;
    std::string err;
    EXPECT_EQ(Grant(peer, Recipe::kHttps, {c.url, "demo", "demo"}, user, err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(user.strAccessToken.empty());
  }
}

TEST(LoginGrantTest, MalformedAnswerGives2567) {
  // The peer starts with its malformed-answer option, so the local kErrBadJson code is returned
  // instead of any service status.
  EndpointPeer peer({"--bad-json-every", "1"});
  _userinfo_tag user;
  std::string err;
  EXPECT_EQ(Grant(peer, Recipe::kHttps, {peer.svc.openApiUrl(), "demo", "demo"}, user, err), kErrBadJson);
  EXPECT_EQ(err, "解析JSON内容失败");
  EXPECT_TRUE(user.strAccessToken.empty());
}

// The status member as the open API's answers may carry it; the service itself always sends an integer.
TEST(LoginGrantTest, StatusIsAnIntegerOrItsText) {
  struct Case {
    std::string body;
    int result;
    std::string err;
  };
  // Only a nonzero status, read as an integer or as text by the AtoiText rule, fails the answer
  // and copies message into err; so "10003abc" gives 10003, while a missing, null, non-numeric or
  // array status counts as success. An empty or non-object body gives kErrBadJson.
  const Case cases[] = {
      {R"({"status":"0","access_token":"t"})", 0, ""},
      {R"({"access_token":"t"})", 0, ""},
      {R"({"status":null})", 0, ""},
      {R"({"status":10003,"message":"m"})", 10003, "m"},
      {R"({"status":"10003abc","message":"m"})", 10003, "m"},
      {R"({"status":"x","message":"m"})", 0, ""},
      {R"({"status":[1],"message":"m"})", 0, ""},
      {R"([{"status":1}])", kErrBadJson, "解析JSON内容失败"},
      {"", kErrBadJson, "解析JSON内容失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    JsonValue root;
    std::string err;
    EXPECT_EQ(ReadAnswerFrame(c.body, "status", "message", root, err), c.result);
    EXPECT_EQ(err, c.err);
  }
}

TEST(LoginGrantTest, AtoiRule) {
  // Leading blanks and one sign are accepted, digits stop at the first other character, text
  // without digits gives 0, and values beyond int are clamped to INT_MAX or INT_MIN.
  const std::pair<const char*, int> cases[] = {{"12", 12},
                                               {" -3", -3},
                                               {"+7x", 7},
                                               {"12abc", 12},
                                               {"abc", 0},
                                               {"", 0},
                                               {"-", 0},
                                               {"0012", 12},
                                               {"99999999999", INT_MAX},
                                               {"-99999999999", INT_MIN}};
  for (const auto& [text, value] : cases) EXPECT_EQ(AtoiText(text), value) << text;
}

}  // namespace
}  // namespace kelda
