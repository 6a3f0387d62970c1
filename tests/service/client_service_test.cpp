/*
 * Runs ClientService against an EndpointPeer that signs in before each test. It covers the
 * user-configuration call, the package list and the two subject lookups: their success answers,
 * the form they send, the service's refusals, transport failures and a malformed answer. Each call
 * returns an int result and fills err, and every case compares both and checks that failed calls
 * leave their output lists empty.
 */
#include "service/client_service.h"

#include <gtest/gtest.h>

#include "service/answer_frame.h"
#include "service/endpoint_peer.h"
#include "service/result_codes.h"
#include "support/network_texts.h"

namespace kelda {
namespace {

using test::EndpointPeer;

const char* const kMachine = "eth0@52-54-00-12-34-56@192.168.1.20";

class ClientServiceTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp ends the test when sign-in fails, so no test runs without a token in
  // peer.user.
  void SetUp() override { ASSERT_TRUE(peer.SignIn()); }

  EndpointPeer peer;
  ClientService service{peer.transport};
};

TEST_F(ClientServiceTest, UserConfigurationIsAppendedWithAndWithoutTrailingSlash) {
  std::string url = peer.svc.downloadServiceUrl();
  // Both spellings must reach the same endpoint, so joining the path neither doubles nor drops the
  // slash.
  for (const std::string& base : {url, url + "/"}) {
    SCOPED_TRACE(base);
    _baseparam_tag param = peer.DownServiceBase();
    param.strUrl = base;
    // One entry is already present: the sixteen from the answer are appended after it, giving 17.
    // The stale err must be emptied on success.
    std::vector<_userconfig_tag> configs{{"Earlier", "1"}};
    std::string err = "stale";
    ASSERT_EQ(service.Pub_SendLogin2(param, kMachine, configs, err), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(configs.size(), 17u);
    EXPECT_EQ(configs[0].ItemName, "Earlier");
    EXPECT_EQ(configs[1].ItemName, "MaxCntOnBIB");
    EXPECT_EQ(configs[1].Value, "1000000");
    EXPECT_EQ(configs[13].ItemName, "MaxOrderPerClient");
    EXPECT_EQ(configs[13].Value, "20");
    EXPECT_EQ(configs[16].ItemName, "CurrentDate");
  }
}

TEST_F(ClientServiceTest, MachineIdentifierSeparatorsArePercentEncoded) {
  // Fields are URL, user id, token and name. Worked through: "t+k" becomes t%2Bk, the name's UTF-8
  // bytes become %E5%BC%A0, and in the machine text '@' becomes %40 and '-' becomes %2D while '.'
  // stays.
  _baseparam_tag base{"http://x/", "id", "t+k", "张"};
  EXPECT_EQ(SendLogin2Form(base, kMachine),
            "userId=id&token=t%2Bk&name=%E5%BC%A0&macAddr=eth0%4052%2D54%2D00%2D12%2D34%2D56%40192.168.1.20");
}

TEST_F(ClientServiceTest, UserConfigurationRefusals) {
  struct Case {
    std::string name, token;
    int result;
    std::string err;
  };
  // A name that does not match the user id is refused with 20005, an invalid token with 11421; err
  // carries the service's message and configs stays empty.
  const Case cases[] = {
      {"someone", peer.user.strAccessToken, 20005, "name与userId不符"},
      {"demo", "0000", 11421, "token无效或已过期"},
  };
  for (const Case& c : cases) {
    _baseparam_tag base = peer.DownServiceBase();
    base.strName = c.name;
    base.strToken = c.token;
    std::vector<_userconfig_tag> configs;
    std::string err;
    EXPECT_EQ(service.Pub_SendLogin2(base, kMachine, configs, err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(configs.empty());
  }
}

// Answers the service itself never gives: an empty list, and a refusal that carries "message" instead of
// "ErrorMsg".
TEST(ClientServiceAnswerTest, ErrorMsgForTheConfigurationMessageForTheRest) {
  JsonValue root;
  std::string err;
  // The last two text arguments name the result member and the message member. Here the message
  // sits under "message" while "ErrorMsg" is asked for, so err is emptied although status is 1.
  EXPECT_EQ(ReadAnswerFrame(R"({"status":1,"message":"m"})", "status", "ErrorMsg", root, err), 1);
  EXPECT_EQ(err, "");
  // The text "2" reads as the number 2, and only the named "message" member supplies err.
  EXPECT_EQ(ReadAnswerFrame(R"({"status":"2","ErrorMsg":"e","message":"m"})", "status", "message", root, err),
            2);
  EXPECT_EQ(err, "m");
  EXPECT_EQ(ReadAnswerFrame(R"({"status":0,"configs":[]})", "status", "ErrorMsg", root, err), 0);
  EXPECT_TRUE(Elements(root, "configs").empty());
}

TEST_F(ClientServiceTest, PackagesAndSubjects) {
  std::vector<_issue_tag> issues;
  std::string err;
  ASSERT_EQ(service.Pub_GetIssuesInfo2(peer.DownServiceBase(), issues, err), 0) << err;
  ASSERT_FALSE(issues.empty());
  EXPECT_FALSE(issues[0].issueName.empty());
  ASSERT_FALSE(issues[0].zipInfoList.empty());
  EXPECT_GT(issues[0].zipInfoList[0].fileSize, 0);
  EXPECT_FALSE(issues[0].zipInfoList[0].url.empty());

  std::vector<_topic_tag> children;
  ASSERT_EQ(service.Pub_GetTopicItemsById2({2, peer.DownServiceBase()}, children, err), 0) << err;
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].id, "201");
  EXPECT_EQ(children[0].parentId, "2");
  EXPECT_EQ(children[0].rootId, "2");
  EXPECT_EQ(children[0].title, "图像识别");
  EXPECT_EQ(children[0].nodeLevel, "");

  std::vector<_topic_tag> found;
  // The key is matched as given: with a space it finds nothing, without it exactly one subject.
  ASSERT_EQ(service.Pub_GetTopicItemsByKey2({"电机 控制", peer.DownServiceBase()}, found, err), 0) << err;
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(service.Pub_GetTopicItemsByKey2({"电机控制", peer.DownServiceBase()}, found, err), 0) << err;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].expl, "名称=电机控制");
}

TEST_F(ClientServiceTest, FailuresOfTheOperations) {
  struct Case {
    std::string url, token;
    int result;
    std::string err;
  };
  const std::string closed = test::ClosedLoopbackUrl();
  // 7 and 22 are libcurl's codes for a connection that could not be made and for an HTTP error
  // status.
  const Case cases[] = {
      {"", peer.user.strAccessToken, kErrEmptyUrl, "网络地址不正确（网络地址不能为空）"},
      {closed, peer.user.strAccessToken, 7, test::RefusedText(closed)},
      {peer.svc.baseUrl() + "nothing", peer.user.strAccessToken, 22, test::NotFoundText(peer.svc.baseUrl())},
      {peer.svc.downloadServiceUrl(), "0000", 11421, "token无效或已过期"},
  };
  // Each case goes through all three calls, which must agree on result and err.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.token);
    _baseparam_tag base = peer.DownServiceBase();
    base.strUrl = c.url;
    base.strToken = c.token;
    std::vector<_issue_tag> issues;
    std::vector<_topic_tag> children, found;
    std::string err;
    EXPECT_EQ(service.Pub_GetIssuesInfo2(base, issues, err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(service.Pub_GetTopicItemsById2({1, base}, children, err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(service.Pub_GetTopicItemsByKey2({"电池", base}, found, err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(issues.empty() && children.empty() && found.empty());
  }
}

TEST_F(ClientServiceTest, UserConfigurationTransportFailureAndMalformedAnswer) {
  _baseparam_tag base = peer.DownServiceBase();
  base.strUrl = test::ClosedLoopbackUrl();
  std::vector<_userconfig_tag> configs;
  std::string err;
  EXPECT_EQ(service.Pub_SendLogin2(base, kMachine, configs, err), 7);
  EXPECT_EQ(err, test::RefusedText(base.strUrl));

  // With badJsonEvery at 1 the peer spoils its answers, so the call ends with kErrBadJson and
  // configs stays empty.
  peer.SetFaults(R"({"badJsonEvery":1})");
  EXPECT_EQ(service.Pub_SendLogin2(peer.DownServiceBase(), kMachine, configs, err), kErrBadJson);
  EXPECT_EQ(err, "解析JSON内容失败");
  EXPECT_TRUE(configs.empty());
}

}  // namespace
}  // namespace kelda
