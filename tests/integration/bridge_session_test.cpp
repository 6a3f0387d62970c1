// kelda-bridge as a whole: sign-in, task commands and a restart over one data folder, against the sample
// service.
#include "integration/bridge_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace kelda {
namespace {

using test::BridgeSession;

// Sixteen names. After a good sign-in each must hold a non-empty text. After a refused one each
// must still be present, with an empty text.
const char* const kMaximaNames[] = {
    "MaxCntOnBIB",       "MaxCntOnPDF",   "MaxCntOnXML",      "MaxCntOnPRS",
    "MaxCntOnCIT",       "MaxCntOnFAM",   "MaxCntOnTransfer", "MaxCntOnExploit",
    "MaxCntOnPreserve",  "MaxCntOnFee",   "MaxCntOnZipFile",  "MaxThreadPerClient",
    "MaxOrderPerClient", "MaxSrchPerDay", "MaxNumPerPackage", "CurrentDate"};
// Twelve names. After a good sign-in each only has to be present, whatever its value. After a
// refused one each must be present with an empty text.
const char* const kCountNames[] = {"CntOnBIB",      "CntOnPDF", "CntOnXML",      "CntOnPRS",
                                   "CntOnCIT",      "CntOnFAM", "CntOnTransfer", "CntOnExploit",
                                   "CntOnPreserve", "CntOnFee", "CntOnZipFile",  "CntOnSubscription"};

// Each test gets a fresh sandbox and sample service. BridgeSession keeps references to both, so
// they are declared before `bridge` and are constructed before it.
class BridgeSessionTest : public ::testing::Test {
 protected:
  test::Sandbox sandbox;
  test::SampleService service;
  BridgeSession bridge{sandbox, service};
};

// The login answer's values hold the JSON text at index 0 and the message at index 1. The message
// is expected empty when the sign-in succeeds.
TEST_F(BridgeSessionTest, GoodSignInAnswersTheSessionQuotasAndCounts) {
  auto out = bridge.Run({BridgeSession::Login("demo", "demo")});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  ASSERT_EQ(out.results("login").size(), 1u);
  EXPECT_TRUE(out.results("login")[0].isNull()) << "login returns undefined to the script";
  auto answers = out.answers("login");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0][1].asString(), "");
  auto json = test::ParseJson(answers[0][0].asString());
  EXPECT_EQ(json["status"].asInt(), 0);
  EXPECT_FALSE(json["token"].asString().empty());
  EXPECT_FALSE(json["openID"].asString().empty());
  EXPECT_EQ(json["clientID"].asString(), "D83A0F6E25B71C94E0A6D3F8B12C7E40");
  for (const char* name : kMaximaNames) EXPECT_FALSE(json[name].asString().empty()) << name;
  for (const char* name : kCountNames) EXPECT_TRUE(json.isMember(name)) << name;
  // The token is the session's secret: the page gets it, the diagnostics never do.
  EXPECT_EQ(out.err.find(json["token"].asString()), std::string::npos);
}

// The bridge still exits with 0. The answer carries the service's non-zero status and message, and
// every identity, maximum and count member is present but empty. Neither the settings database nor
// the user's folder may be created.
TEST_F(BridgeSessionTest, WrongPasswordAnswersTheServiceStatusAndTouchesNothing) {
  auto out = bridge.Run({BridgeSession::Login("demo", "not-the-password")});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  auto answers = out.answers("login");
  ASSERT_EQ(answers.size(), 1u);
  auto json = test::ParseJson(answers[0][0].asString());
  EXPECT_NE(json["status"].asInt(), 0);
  EXPECT_FALSE(answers[0][1].asString().empty()) << "the service's message";
  for (const char* key : {"token", "openID", "clientID"}) EXPECT_EQ(json[key].asString(), "") << key;
  for (const char* name : kMaximaNames) {
    ASSERT_TRUE(json.isMember(name)) << name;
    EXPECT_EQ(json[name].asString(), "") << name;
  }
  for (const char* name : kCountNames) {
    ASSERT_TRUE(json.isMember(name)) << name;
    EXPECT_EQ(json[name].asString(), "") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("data/AppSetting.db")));
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("data/users/demo")));
}

// Two runs share one sandbox. The first signs in, creates the task and lists it; its input then
// ends. The second signs in, lists, sends command 1 for the task and lists again.
TEST_F(BridgeSessionTest, AfterARestartUnfinishedTasksComeBackPausedUntilStarted) {
  // Far more than the first run can fetch before its input ends, so the task is unfinished at the restart.
  const std::string task =
      R"({"id":"t1","downid":"d1","srchExpr":"sample=20000","downType":1,"byteCheck":63,)"
      R"("sumPat":20000,"desFullPath":")" +
      sandbox.folderText() + R"(tasks/t1.pt"})";
  // The same list call is used in both runs. The second run's two answers are read as the list
  // before and the list after the command.
  const std::string list = BridgeSession::WithCallback("getDownTask", {"getType=0&from=0&to=10"});

  auto first = bridge.Run(
      {BridgeSession::Login("demo", "demo"), BridgeSession::WithCallback("newDownTask", {task}), list});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(first.answers("newDownTask").size(), 1u);
  EXPECT_TRUE(first.answers("newDownTask")[0][0].asBool()) << first.answers("newDownTask")[0][1].asString();

  // ctrlDownTask takes the task's selector text and two integers, here 1 and 0. No callback is
  // appended, so only the following list shows its effect.
  Json::Value start(Json::arrayValue);
  start.append("id=t1&downid=d1");
  start.append(1);
  start.append(0);
  auto second = bridge.Run(
      {BridgeSession::Login("demo", "demo"), list, BridgeSession::Call("ctrlDownTask", start), list});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  auto lists = second.answers("getDownTask");
  // Exactly two list answers are expected: index 0 comes before the command and index 1 after it.
  ASSERT_EQ(lists.size(), 2u);
  auto before = test::ParseJson(lists[0][0].asString());
  ASSERT_EQ(before["total"].asInt(), 1);
  EXPECT_EQ(before["results"][0]["downStatus"].asInt(), 3) << "an unfinished task comes back paused";
  auto after = test::ParseJson(lists[1][0].asString());
  EXPECT_THAT(after["results"][0]["downStatus"].asInt(), ::testing::AnyOf(1, 2))
      << "command 1 starts it again";
  EXPECT_EQ(before["results"][0]["srchExpr"].asString(), "") << "the expression is never revealed";
}

}  // namespace
}  // namespace kelda
