/*
 * Checks DownloadService against an EndpointPeer whose log records each request as sent ("text"),
 * percent-decoded ("decoded") and with the service's result. Tests make calls, then read the fresh
 * log entries through NewRequests to check request names, member spellings and JSON types. They
 * also compare the filled output structures and err texts. Free tests pin DownServiceForm and
 * ReadAnswerFrame on their own. ServiceErrorReporterTest adds a DownLog in a sandbox to see where
 * reports, and failed reports, end up.
 */
#include "service/download_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "service/answer_frame.h"
#include "service/endpoint_peer.h"
#include "service/result_codes.h"
#include "service/service_error_reporter.h"
#include "shell/down_log.h"
#include "support/network_texts.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::EndpointPeer;

class DownloadServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.SignIn()); }

  // The requests the service received since the last call.
  Json::Value NewRequests() {
    // The peer's log keeps every request it received; m_seen counts those already handed out.
    // After three requests a first call returns three, and a later call with one more returns just
    // that one.
    Json::Value all = peer.Log()["requests"];
    Json::Value fresh(Json::arrayValue);
    for (Json::ArrayIndex i = m_seen; i < all.size(); ++i) fresh.append(all[i]);
    m_seen = all.size();
    return fresh;
  }

  EndpointPeer peer;
  // Built on the peer's own transport and settings, and declared after peer so both exist when it
  // is made.
  DownloadService service{peer.transport, peer.settings};

 private:
  Json::ArrayIndex m_seen = 0;
};

TEST(DownServiceFormTest, StyledTextSortedByNameAfterTheFieldName) {
  // Inserted out of order: the form must sort the members whatever order they were set in.
  Poco::JSON::Object::Ptr request = new Poco::JSON::Object;
  request->set("userId", "a%2Bb");
  request->set("end", 20);
  request->set("begin", 0);
  // The form is "&text=" followed by the styled JSON: members sorted by name, three-space indent,
  // trailing newline. The value "a%2Bb" passes as given, not encoded again.
  EXPECT_EQ(DownServiceForm(JsonValue(request)),
            "&text={\n   \"begin\" : 0,\n   \"end\" : 20,\n   \"userId\" : \"a%2Bb\"\n}\n");
}

TEST_F(DownloadServiceTest, ReportOfDownloadedNumbers) {
  _pubnolist_tat p;
  p.iDownType = 3;
  // Braces, quotes and non-ASCII bytes must arrive percent-encoded in the sent text and decode
  // back to this value.
  p.strTaskID = "{任务\"1\"}";
  p.strDownID = "d-1";
  // Encoded member by member: '-' becomes %2D, the space %20 and ':' %3A, while digits stay.
  p.strTimeStamp = "2024-06-01 10:00:00";
  p.iRetStat = 0;
  p.strQueryPubNums = "CN1A,CN2B";
  p.iQueryPubNums = 2;
  p.strSuccNumbers = "CN1A";
  p.iSuccNumbers = 1;
  p.iContentCheck = 2;
  p.base = peer.DownServiceBase();
  std::string err;
  ASSERT_EQ(service.Pub_SendPubNoList(p, err), 0) << err;

  // NewRequests sees only the one report, since sign-in leaves no entry in this log.
  Json::Value requests = NewRequests();
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value& r = requests[0];
  EXPECT_EQ(r["name"].asString(), "sendpubnolist");
  EXPECT_EQ(r["result"].asInt(), 0);
  EXPECT_EQ(r["text"]["strTaskID"].asString(), "%7B%E4%BB%BB%E5%8A%A1%221%22%7D");
  EXPECT_EQ(r["text"]["strTimeStamp"].asString(), "2024%2D06%2D01%2010%3A00%3A00");
  EXPECT_EQ(r["text"]["strQueryPubNums"].asString(), "CN1A%2CCN2B");
  EXPECT_EQ(r["decoded"]["strTaskID"].asString(), p.strTaskID);
  // strUserID is filled from the open id that DownServiceBase carries; nothing on p sets it.
  EXPECT_EQ(r["decoded"]["strUserID"].asString(), peer.user.strOpenId);
  // iDownType was set as a number yet travels as the text "3", while the counts keep their number
  // type.
  EXPECT_EQ(r["text"]["iDownType"], Json::Value("3"));
  EXPECT_EQ(r["text"]["iSuccNumbers"], Json::Value(1));
  EXPECT_EQ(r["text"]["iContentCheck"], Json::Value(2));
  EXPECT_EQ(r["text"]["iRetStat"], Json::Value(0));
  // Eleven members: seven texts and four numbers, as the type test below lists them.
  EXPECT_EQ(r["text"].size(), 11u);
}

TEST_F(DownloadServiceTest, TaskStateReportWithAndWithoutTrailingSlash) {
  std::string url = peer.svc.downloadServiceUrl();
  // The report must reach the service whether the base URL ends in a slash or not.
  for (const std::string& base : {url, url + "/"}) {
    _pubnolistaction_tat p;
    p.iDownType = 1;
    p.strTaskID = "t1";
    p.topicId = "SUB0001";
    p.iActionMark = 4;
    p.iHitNum = 120;
    p.iAutoCreate = 1;
    p.base = peer.DownServiceBase();
    p.base.strUrl = base;
    std::string err;
    ASSERT_EQ(service.Pub_SendExprAndTopicDownStatus(p, err), 0) << err;
    Json::Value requests = NewRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["name"].asString(), "sendexprandtopicstatus");
    // Unlike the number report's task kind, the counts here stay JSON numbers.
    EXPECT_EQ(requests[0]["text"]["iHitNum"], Json::Value(120));
    EXPECT_EQ(requests[0]["text"]["topicId"].asString(), "SUB0001");
  }
}

// The two task reports share member names but not their types: the number report sends the task kind as a
// text, the task-state report as a number. Each request as it went over the wire must carry exactly these
// members with exactly these JSON types.
TEST_F(DownloadServiceTest, TaskReportsCarryEachMemberWithItsType) {
  _pubnolist_tat numbers;
  numbers.base = peer.DownServiceBase();
  numbers.iDownType = 2;
  numbers.strTaskID = "t";
  numbers.strQueryPubNums = "CN1A";
  numbers.iQueryPubNums = 1;
  numbers.strSuccNumbers = "CN1A";
  numbers.iSuccNumbers = 1;
  numbers.iContentCheck = 1;
  _pubnolistaction_tat state;
  state.base = peer.DownServiceBase();
  state.iDownType = 2;
  state.strTaskID = "t";
  state.iActionMark = 4;

  struct Case {
    const char* name;
    std::function<int(std::string&)> send;
    std::vector<std::string> texts, numbers;
  };
  const Case cases[] = {
      {"sendpubnolist",
       [&](std::string& err) { return service.Pub_SendPubNoList(numbers, err); },
       {"strUserID", "iDownType", "strTaskID", "strDownID", "strTimeStamp", "strQueryPubNums",
        "strSuccNumbers"},
       {"iQueryPubNums", "iContentCheck", "iSuccNumbers", "iRetStat"}},
      {"sendexprandtopicstatus",
       [&](std::string& err) { return service.Pub_SendExprAndTopicDownStatus(state, err); },
       {"strUserID", "strTaskID", "strDownID", "strTimeStamp", "topicId"},
       {"iDownType", "iActionMark", "iContentCheck", "iHitNum", "iAutoCreate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(c.send(err), 0) << err;
    Json::Value requests = NewRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["name"].asString(), c.name);
    const Json::Value& text = requests[0]["text"];
    // Equal sizes rule out any member beyond the two lists.
    EXPECT_EQ(text.size(), c.texts.size() + c.numbers.size());
    for (const auto& name : c.texts) EXPECT_TRUE(text[name].isString()) << name << ": " << text[name];
    for (const auto& name : c.numbers) EXPECT_TRUE(text[name].isIntegral()) << name << ": " << text[name];
  }
  // Index 0 is this test's number report; its iDownType decodes to the text "2".
  EXPECT_EQ(peer.Log()["requests"][0]["decoded"]["iDownType"].asString(), "2");
}

// Identifiers are percent-encoded before they go into the JSON text, so the text never needs an escape.
TEST_F(DownloadServiceTest, UnknownUserWithDelimitersInItsId) {
  _baseparam_tag base = peer.DownServiceBase();
  // '+' and '"' become %2B and %22 before the JSON text is built; the service knows no such user,
  // answers 1104 and counts stays empty.
  base.strUserId = "a+b\"c";
  std::vector<_downkey_tag> counts;
  std::string err;
  EXPECT_EQ(service.Pub_GetUserDownCount(base, counts, err), 1104);
  EXPECT_EQ(err, "用户不存在");
  EXPECT_TRUE(counts.empty());
  Json::Value requests = NewRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["text"]["userId"].asString(), "a%2Bb%22c");
}

TEST_F(DownloadServiceTest, WeeklyPackageStatusCountsPackages) {
  _weekupdatedown_tag p;
  p.base = peer.DownServiceBase();
  p.id = "pkg-1";
  p.name = "2024年第1周";
  p.dtime = "2024-01-08 12:00:00";
  p.status = 1;
  // recordCount rises by one with each report of the same package: 1, then 2.
  for (uint32_t expected : {1u, 2u}) {
    uint32_t recordCount = 0;
    std::string err;
    ASSERT_EQ(service.Pub_SendWeekUpdateDownStatus(p, recordCount, err), 0) << err;
    EXPECT_EQ(recordCount, expected);
  }
  Json::Value requests = NewRequests();
  // Two reports, two requests; the decoded name gives back the original text, non-ASCII characters
  // included.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["decoded"]["name"].asString(), p.name);
  EXPECT_EQ(requests[0]["text"]["status"], Json::Value(1));
}

TEST_F(DownloadServiceTest, SubscriptionsAndTheirMessages) {
  _getpubparam_tag p{0, 20, 0, peer.DownServiceBase()};
  _backPublist_tag list;
  std::string err;
  ASSERT_EQ(service.Pub_GetPubInfo(p, list, err), 0) << err;
  EXPECT_EQ(list.Total, 3u);
  ASSERT_EQ(list.PubInfo.size(), 3u);
  const _pubinfo_tag& first = list.PubInfo[0];
  EXPECT_EQ(first.Id, "SUB0001");
  EXPECT_EQ(first.Name, "锂离子电池周订阅");
  EXPECT_EQ(first.MsgCount, 3);
  EXPECT_EQ(first.MsgNDCount, 3);
  EXPECT_EQ(first.Status, 1);
  EXPECT_EQ(first.PubType, 1);
  EXPECT_EQ(first.Range, "FMZL,SYXX,FMSQ,WGZL");
  EXPECT_FALSE(first.BTime.empty());

  _getpubmsg_byid_tag byId{"SUB0001", 1, 0, peer.DownServiceBase()};
  std::vector<_public_msg_tag> messages;
  ASSERT_EQ(service.Pub_GetPubMessageById(byId, messages, err), 0) << err;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].DataType, 1);
  EXPECT_EQ(messages[0].PubType, 1);
  EXPECT_FALSE(messages[0].Range.empty());

  // A message marked read is no longer offered.
  ASSERT_EQ(service.Pub_SendMessagesStatus(peer.DownServiceBase(), messages[0].Id, 1, -1, err), 0) << err;
  std::vector<_public_msg_tag> unread;
  ASSERT_EQ(service.Pub_GetPubMessageById(byId, unread, err), 0) << err;
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_NE(unread[0].Id, messages[0].Id);
  Json::Value requests = NewRequests();
  // Four requests in order: the list, the messages, the status update and the messages again.
  // Index 2 is therefore the update, with both statuses sent as numbers.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2]["name"].asString(), "updatemessagestatus");
  EXPECT_EQ(requests[2]["text"]["dStatus"], Json::Value(1));
  EXPECT_EQ(requests[2]["text"]["rStatus"], Json::Value(-1));

  _getpubmsg_byid_tag unknown{"SUB9", 1, 0, peer.DownServiceBase()};
  std::vector<_public_msg_tag> none;
  // An unknown subscription id is refused with 1106 and the service's message.
  EXPECT_EQ(service.Pub_GetPubMessageById(unknown, none, err), 1106);
  EXPECT_EQ(err, "订阅不存在");
}

TEST_F(DownloadServiceTest, TopicRecordAndExpressionById) {
  TopicRecord topic;
  std::string err;
  ASSERT_EQ(service.Pub_GetTopicPubInfoByTRecdId(peer.DownServiceBase(), "SUB0002", topic, err), 0) << err;
  EXPECT_EQ(topic.TopicRecdId, "SUB0002");
  EXPECT_EQ(topic.Expr, "分类号=B60L");
  EXPECT_EQ(topic.TopicId, "SUB0002");
  EXPECT_EQ(topic.DataRange, "FMZL,SYXX,FMSQ,WGZL");
  EXPECT_FALSE(topic.DDate.empty());

  _back_expr_tag expr;
  ASSERT_EQ(service.Pub_GetExprInfoById({"SUB0001", peer.DownServiceBase()}, expr, err), 0) << err;
  EXPECT_EQ(expr.strExprId, "SUB0001");
  EXPECT_EQ(expr.Expr, "名称=锂离子电池");
  EXPECT_GT(expr.RecordCount, 0);
  EXPECT_EQ(expr.PStatus, 1);
  EXPECT_EQ(expr.ExprNumber, "SUB0001");

  _back_expr_tag untouched;
  untouched.Name = "kept";
  // A refused lookup writes nothing into its output: the name set beforehand stays and the id
  // stays empty.
  EXPECT_EQ(service.Pub_GetExprInfoById({"nope", peer.DownServiceBase()}, untouched, err), 1106);
  EXPECT_EQ(err, "记录不存在");
  EXPECT_EQ(untouched.Name, "kept");
  EXPECT_TRUE(untouched.strExprId.empty());
}

TEST_F(DownloadServiceTest, UserDownCounts) {
  std::vector<_downkey_tag> counts;
  std::string err;
  ASSERT_EQ(service.Pub_GetUserDownCount(peer.DownServiceBase(), counts, err), 0) << err;
  // Twelve counters in the service's order, from CntOnBIB to CntOnSubscription.
  ASSERT_EQ(counts.size(), 12u);
  EXPECT_EQ(counts[0].Key, "CntOnBIB");
  EXPECT_EQ(counts[0].Value, "0");
  EXPECT_EQ(counts[11].Key, "CntOnSubscription");
  EXPECT_EQ(counts[11].Value, "3");
}

TEST_F(DownloadServiceTest, ErrorLogOnlyWhenSignedIn) {
  // Type 1, level 0, message, code 28 and an empty mark, each found again in the logged error
  // below.
  _sendlog_tag log{1, 0, "Pub_X failed,ERR:超时", 28, ""};
  std::string err;
  ASSERT_EQ(service.Pub_SendLog(peer.DownServiceBase(), log, err), 0) << err;
  Json::Value errors = peer.Log()["errors"];
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["msg"].asString(), log.msg);
  // userName and userId come from the base, not from the log entry.
  EXPECT_EQ(errors[0]["userName"].asString(), "demo");
  EXPECT_EQ(errors[0]["userId"].asString(), peer.user.strOpenId);
  EXPECT_EQ(errors[0]["code"], Json::Value(28));
  EXPECT_EQ(errors[0]["type"], Json::Value(1));
  EXPECT_EQ(errors[0]["level"], Json::Value(0));
  EXPECT_EQ(errors[0]["mark"].asString(), "");
  // Discards the log request just sent, so the check after the loop sees only what the loop sent.
  NewRequests();

  for (bool withUser : {false, true}) {
    _baseparam_tag base = peer.DownServiceBase();
    (withUser ? base.strToken : base.strUserId).clear();
    EXPECT_EQ(service.Pub_SendLog(base, log, err), kErrNotSignedIn);
    EXPECT_EQ(err, "用户没有登录或者登录不成功");
  }
  EXPECT_TRUE(NewRequests().empty());
}

TEST(DownloadServiceAnswerTest, ResultIsAnIntegerOrItsText) {
  struct Case {
    std::string body;
    int result;
    std::string err;
  };
  // Result may be a number or its text, and a missing Result counts as 0. err comes only from
  // "ErrorMsg" and only when Result is not 0. A cut-short body or a root that is no object gives
  // kErrBadJson.
  const Case cases[] = {
      {R"({"Result":"0"})", 0, ""},
      {R"({})", 0, ""},
      {R"({"Result":7,"ErrorMsg":"x"})", 7, "x"},
      {R"({"Result":"7","ErrorMsg":"x"})", 7, "x"},
      {R"({"Result":7,"message":"x"})", 7, ""},
      {R"({"Result":0,"ErrorMsg":"x"})", 0, ""},
      {R"({"Result":0)", kErrBadJson, "解析JSON内容失败"},
      {R"("Result")", kErrBadJson, "解析JSON内容失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    JsonValue root;
    std::string err;
    EXPECT_EQ(ReadAnswerFrame(c.body, "Result", "ErrorMsg", root, err), c.result);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(DownloadServiceTest, TransportFailuresAndMalformedAnswers) {
  struct Case {
    std::string url;
    int result;
    std::string err;
  };
  const std::string closed = test::ClosedLoopbackUrl();
  const Case cases[] = {
      {closed, 7, test::RefusedText(closed)},
      {peer.svc.baseUrl() + "nothing", 22, test::NotFoundText(peer.svc.baseUrl())},
  };
  for (const Case& c : cases) {
    _baseparam_tag base = peer.DownServiceBase();
    base.strUrl = c.url;
    // Starts at 77, so an unchanged value shows that a failed call leaves the count alone.
    uint32_t recordCount = 77;
    std::string err;
    EXPECT_EQ(service.Pub_SendWeekUpdateDownStatus({base, "id", "n", "t", 0}, recordCount, err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(recordCount, 77u);
  }

  peer.SetFaults(R"({"badJsonEvery":1})");
  std::vector<_downkey_tag> counts;
  std::string err;
  EXPECT_EQ(service.Pub_GetUserDownCount(peer.DownServiceBase(), counts, err), kErrBadJson);
  EXPECT_EQ(err, "解析JSON内容失败");
  EXPECT_TRUE(counts.empty());
}

// The members without a caller in the system, each checked by the service for its frame and members.
TEST_F(DownloadServiceTest, MembersWithoutACaller) {
  const _baseparam_tag base = peer.DownServiceBase();
  struct Member {
    const char* name;
    std::function<int(std::string&)> call;
  };
  std::vector<_userconfig_tag> configs;
  std::vector<_zipdowncount_tag> zips;
  // Both fields start at -1, so the 0 and 1 read after the call show the answer was copied in.
  _getstatus_tag status{-1, -1};
  std::vector<TopicRecord> topicRecords;
  std::vector<_downstatus_tag> downStatuses;
  _onemessage_tag oneMessage;
  std::vector<_onemessage_tag> messages;
  _messagesinfo_tag messagesInfo;
  _sendexpr_back_tag exprBack;
  _exprlist_tag exprList;
  _version_tag version;
  std::vector<_userconfig_tag> gotConfigs;
  std::vector<_exprbynumber_tag> exprs;
  _topicscore_tag score, score2;
  // Each entry names the request the service must log for its call; ids with spaces and other
  // delimiters go through the encoding on the way.
  const Member members[] = {
      {"loginsys",
       [&](std::string& e) { return service.Pub_SendLogin(base, "eth0@AA-BB@10.0.0.2", configs, e); }},
      {"zipdowncount",
       [&](std::string& e) {
         // The ids with and without a space must both come back, the first as "z 1".
         return service.Pub_GetIssueDownCount(base, {"z 1", "z2"}, zips, e);
       }},
      {"getstatus", [&](std::string& e) { return service.Pub_GetStatus(base, "x", 2, status, e); }},
      {"sendtopicexpr",
       [&](std::string& e) {
         return service.Pub_SendTopicItemsExpr({"1", "n", "FMZL", "名称=a", "SUB0001", "", base}, e);
       }},
      {"gettopicpublicinfo",
       [&](std::string& e) { return service.Pub_GetTopicRecordsByTpId(base, "SUB0003", topicRecords, e); }},
      {"getdownstatus",
       [&](std::string& e) { return service.Pub_GetDownStatusByIds(base, {"a"}, downStatuses, e); }},
      {"public",
       [&](std::string& e) {
         return service.Pub_SendPublicStatus({"1", "n", "r", "b", "e", "p", 1, 2, base}, e);
       }},
      {"msgstatus", [&](std::string& e) { return service.Pub_SendHeat(base, "m 1/+", 1, e); }},
      {"getonemessage", [&](std::string& e) { return service.Pub_GetOneMessage(base, 1, oneMessage, e); }},
      {"getpubmessages", [&](std::string& e) { return service.Pub_GetPubMessages(base, 1, messages, e); }},
      {"msgsync",
       [&](std::string& e) {
         return service.Pub_GetMessagesInfo({0, 10, 1, base}, messagesInfo, e);
       }},
      {"expr",
       [&](std::string& e) {
         return service.Pub_SendExprInfo({1, "", 5, "名称=电池", "n", "FMZL", "t", "", base}, exprBack, e);
       }},
      {"syncexpr",
       [&](std::string& e) {
         return service.Pub_GetExprInfo({0, 10, base}, exprList, e);
       }},
      {"moudlereq",
       [&](std::string& e) { return service.Pub_GetVersion(base, "1.0.2", "kelda", version, e); }},
      {"moudlerep",
       [&](std::string& e) { return service.Pub_SendVerResult(base, "ok", "http://h/z.zip", e); }},
      {"feedback",
       [&](std::string& e) {
         return service.Pub_SendFeedBack({"好 用", "a@b.c", "名", "1-2", 3, base}, e);
       }},
      {"setconfig",
       [&](std::string& e) {
         return service.Pub_SendUserConfig(base, {{"MaxCntOnPDF", "10"}}, e);
       }},
      {"getconfig",
       [&](std::string& e) { return service.Pub_GetUserConfig(base, {"MaxCntOnPDF"}, gotConfigs, e); }},
      {"getexprsbynumber",
       [&](std::string& e) {
         return service.Pub_GetExprsByNumber(base, {"SUB0001", "none"}, exprs, e);
       }},
      {"sendtopiccomment",
       [&](std::string& e) { return service.Pub_SendTopicComment(base, "SUB0001", "好 !", e); }},
      {"gettopicscoreanddowncount",
       [&](std::string& e) { return service.Pub_GetTopicScoreAndDownCount(base, "SUB0001", score, e); }},
      {"sendtopicscore",
       [&](std::string& e) { return service.Pub_SendTopicScore(base, "SUB0001", "5", "2024-01-01", e); }},
      {"gettopicscore",
       [&](std::string& e) { return service.Pub_GetTopicScore(base, "SUB0001", score2, e); }},
      {"offline", [&](std::string& e) { return service.Pub_SendOffLine(base, e); }},
  };
  // Each call must send exactly one request, under its own name, which the service itself judged a
  // success.
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    std::string err;
    EXPECT_EQ(m.call(err), 0) << err;
    Json::Value requests = NewRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["name"].asString(), m.name);
    EXPECT_EQ(requests[0]["result"].asInt(), 0) << requests[0]["errorMsg"].asString();
  }

  // The outputs show each answer was read into its structure; for example, two numbers asked give
  // one expression, since only SUB0001 is known.
  EXPECT_EQ(configs.size(), 15u);
  ASSERT_EQ(zips.size(), 2u);
  EXPECT_EQ(zips[0].Id, "z 1");
  EXPECT_EQ(status.DStatus, 0);
  EXPECT_EQ(status.PStatus, 1);
  ASSERT_EQ(topicRecords.size(), 1u);
  EXPECT_EQ(topicRecords[0].Expr, "申请（专利权）人=华为");
  ASSERT_EQ(downStatuses.size(), 1u);
  EXPECT_EQ(downStatuses[0].Id, "a");
  EXPECT_FALSE(exprBack.Id.empty());
  EXPECT_EQ(exprList.Total, 3u);
  ASSERT_EQ(exprList.ExprInfo.size(), 3u);
  EXPECT_EQ(exprList.ExprInfo[1].strExprId, "SUB0002");
  EXPECT_EQ(version.Ver, "1.0.2");
  ASSERT_EQ(exprs.size(), 1u);
  EXPECT_EQ(exprs[0].Expr, "名称=锂离子电池");
  EXPECT_EQ(score.TopicId, "SUB0001");
  EXPECT_EQ(score2.DoTime.empty(), false);
}

// Some members travel raw and others encoded: msgId, feedBack, eMail, tel and comment arrive byte
// for byte, while topicId arrives as SUB%201.
TEST_F(DownloadServiceTest, RawMembersTravelAsTheyAre) {
  const _baseparam_tag base = peer.DownServiceBase();
  std::string err;
  ASSERT_EQ(service.Pub_SendHeat(base, "m 1/+", 1, err), 0) << err;
  ASSERT_EQ(service.Pub_SendFeedBack({"好 用", "a@b.c", "名", "1-2", 3, base}, err), 0) << err;
  ASSERT_EQ(service.Pub_SendTopicComment(base, "SUB 1", "好 !", err), 0) << err;
  Json::Value requests = NewRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["text"]["msgId"].asString(), "m 1/+");
  EXPECT_EQ(requests[1]["text"]["feedBack"].asString(), "好 用");
  EXPECT_EQ(requests[1]["text"]["eMail"].asString(), "a@b.c");
  EXPECT_EQ(requests[1]["text"]["tel"].asString(), "1-2");
  EXPECT_EQ(requests[2]["text"]["comment"].asString(), "好 !");
  EXPECT_EQ(requests[2]["text"]["topicId"].asString(), "SUB%201");
}

// ---- Error reporting through the service ----

class ServiceErrorReporterTest : public DownloadServiceTest {
 protected:
  // Empty until something is written to the download log file.
  std::string DownLogText() { return test::readFile(sandbox.path(DownLog::kFileName)); }

  test::Sandbox sandbox;
  DownLog downLog{sandbox.folderText()};
  _baseparam_tag session;
  // The session is fetched through the function at each report, so changing session later in a
  // test changes what the next report sends.
  ServiceErrorReporter reporter{service, [this] { return session; }, downLog};
};

TEST_F(ServiceErrorReporterTest, ReportsReachTheErrorLogWithoutTheToken) {
  session = peer.DownServiceBase();
  const std::string& token = peer.user.strAccessToken;
  // The token appears twice, once as a URL parameter; both must be gone from the logged message
  // while the URL's host and path stay.
  reporter.ReportErrorLog("Pub_DownFilePdfByPubNumber failed, ERR: token " + token +
                              " at http://h/ft1?access_token=" + token + "&pid=1",
                          22);
  Json::Value errors = peer.Log()["errors"];
  ASSERT_EQ(errors.size(), 1u);
  const std::string msg = errors[0]["msg"].asString();
  EXPECT_EQ(msg.rfind("Pub_DownFilePdfByPubNumber failed, ERR: token ", 0), 0u) << msg;
  EXPECT_EQ(msg.find(token), std::string::npos) << msg;
  EXPECT_NE(msg.find("http://h/ft1"), std::string::npos) << msg;
  EXPECT_EQ(errors[0]["code"], Json::Value(22));
  EXPECT_EQ(errors[0]["type"], Json::Value(1));
  EXPECT_EQ(errors[0]["level"], Json::Value(0));
  EXPECT_EQ(errors[0]["userName"].asString(), "demo");
  // A report the service accepted leaves the download log empty.
  EXPECT_EQ(DownLogText(), "");
}

TEST_F(ServiceErrorReporterTest, BeforeSignInTheDownloadLogGetsTheFailure) {
  // With no user id or token the report is refused before any request, and the refusal is written
  // to the download log as one CRLF-ended line.
  session = {peer.svc.downloadServiceUrl(), "", "", ""};
  reporter.ReportErrorLog("CreateTask failed,ERR:disk full", 5);
  EXPECT_TRUE(NewRequests().empty());
  const std::string text = DownLogText();
  EXPECT_NE(text.find("] 发送日志失败 failed, error:用户没有登录或者登录不成功\r\n"), std::string::npos)
      << text;
}

TEST_F(ServiceErrorReporterTest, MessageReadAndItsFailure) {
  session = peer.DownServiceBase();
  _getpubmsg_byid_tag byId{"SUB0002", 3, 0, session};
  std::vector<_public_msg_tag> before, after;
  std::string err;
  // Needs at least two unread messages: one for the read that works and one for the read that
  // fails.
  ASSERT_EQ(service.Pub_GetPubMessageById(byId, before, err), 0) << err;
  ASSERT_FALSE(before.empty());
  // Marking the first message read removes it from the unread list, so the next fetch has one
  // fewer.
  reporter.ReportMessageRead(before[0].Id);
  ASSERT_EQ(service.Pub_GetPubMessageById(byId, after, err), 0) << err;
  EXPECT_EQ(after.size() + 1, before.size());

  // A user the service does not know: the status update fails, its report fails the same way and lands in
  // the download log.
  session.strUserId = "nobody";
  // Discards earlier requests, so the two that follow are counted alone.
  NewRequests();
  reporter.ReportMessageRead(before[1].Id);
  Json::Value requests = NewRequests();
  // First the failed status update, then the error report about it. The report fails too for the
  // unknown user, and that failure is written to the download log.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["name"].asString(), "updatemessagestatus");
  EXPECT_EQ(requests[1]["name"].asString(), "senderrorlog");
  EXPECT_EQ(requests[1]["decoded"]["msg"].asString(), "Pub_SendMessagesStatus failed,ERR:用户不存在");
  // The report carries the 1104 that the status update returned.
  EXPECT_EQ(requests[1]["text"]["code"], Json::Value(1104));
  EXPECT_NE(DownLogText().find("发送日志失败 failed, error:用户不存在"), std::string::npos);
}

}  // namespace
}  // namespace kelda
