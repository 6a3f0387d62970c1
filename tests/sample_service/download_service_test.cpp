/*
 * Drives the sample service's download-service endpoints over HTTP through the shared test
 * helpers. Each test starts its own SampleService and signs in. Requests send a JSON "text" whose
 * string members are percent-encoded with urlEncode, and answers carry a numeric Result that is 0
 * on success. The tests cover report counters against the users-file limit, refusals of badly
 * framed requests, the _sample/log inspection endpoint, and subscription messages whose hit counts
 * must match an open-API search.
 */
#include <gtest/gtest.h>

#include <utility>

#include "http_client.h"
#include "support/sample_service.h"
#include "support/sandbox.h"

namespace kelda::test {
namespace {

// Builds a publication-number report. The two comma-separated lists come with their counts,
// content goes into iContentCheck, and iDownType is sent as the text "1".
Json::Value pubNoReport(const Session& s, int content, const std::string& requested, int requestedCount,
                        const std::string& delivered, int deliveredCount) {
  Json::Value text;
  text["strUserID"] = urlEncode(s.openId);
  text["iDownType"] = "1";
  text["strTaskID"] = urlEncode("task-1");
  text["strDownID"] = urlEncode("down-1");
  text["strTimeStamp"] = urlEncode("2024-06-12 10:00:00");
  text["iRetStat"] = 0;
  text["strQueryPubNums"] = urlEncode(requested);
  text["iQueryPubNums"] = requestedCount;
  text["strSuccNumbers"] = urlEncode(delivered);
  text["iSuccNumbers"] = deliveredCount;
  text["iContentCheck"] = content;
  return text;
}

// Calls getuserdowncount and flattens its RecordCount list of Key/Value pairs into a map, so a
// counter can be read by name, as in out["CntOnBIB"].
std::map<std::string, std::string> counts(const SampleService& service, const Session& s) {
  Json::Value text;
  text["userId"] = urlEncode(s.openId);
  Json::Value answer = downloadService(service, "getuserdowncount", text);
  EXPECT_EQ(answer["Result"].asInt(), 0) << answer;
  std::map<std::string, std::string> out;
  for (const auto& item : answer["RecordCount"]) out[item["Key"].asString()] = item["Value"].asString();
  return out;
}

TEST(SampleServiceDownloadService, ReportsRaiseCountersOnlyWhenConsistentAndWithinQuota) {
  Sandbox sandbox;
  writeFile(sandbox.path("users"), "demo demo MaxCntOnBIB=5\n");
  SampleService service({"--users", sandbox.path("users").string()});
  Session s = signIn(service);

  EXPECT_EQ(
      downloadService(service, "sendpubnolist", pubNoReport(s, 1, "A,B,C", 3, "A,B", 2))["Result"].asInt(),
      0);
  // The first report delivered two of three numbers, so the counter rises by the delivered count,
  // to 2.
  EXPECT_EQ(counts(service, s)["CntOnBIB"], "2");

  struct Case {
    const char* name;
    Json::Value text;
    int result;
  };
  Json::Value kindAsNumber = pubNoReport(s, 1, "A", 1, "A", 1);
  kindAsNumber["iDownType"] = 1;
  // Each refusal must leave the counter at 2. The refusals are a numeric iDownType, a requested
  // count that disagrees with its list, an iContentCheck of 3, and four deliveries that would take
  // 2 to 6, past the MaxCntOnBIB of 5.
  const Case refused[] = {
      {"task kind as a number", kindAsNumber, 1102},
      {"requested count disagrees", pubNoReport(s, 1, "A,B,C", 2, "A", 1), 1105},
      {"content is not one kind", pubNoReport(s, 3, "A", 1, "A", 1), 1105},
      {"over the quota", pubNoReport(s, 1, "C,D,E,F", 4, "C,D,E,F", 4), 1107},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Json::Value answer = downloadService(service, "sendpubnolist", c.text);
    EXPECT_EQ(answer["Result"].asInt(), c.result);
    EXPECT_FALSE(answer["ErrorMsg"].asString().empty());
  }
  EXPECT_EQ(counts(service, s)["CntOnBIB"], "2");
  // Three more deliveries take the counter from 2 to exactly 5, which is still accepted.
  EXPECT_EQ(
      downloadService(service, "sendpubnolist", pubNoReport(s, 1, "C,D,E", 3, "C,D,E", 3))["Result"].asInt(),
      0);
  EXPECT_EQ(counts(service, s)["CntOnBIB"], "5");
}

TEST(SampleServiceDownloadService, FrameAndMemberChecksRefuseWhatTheClientMustNotSend) {
  SampleService service;
  Session s = signIn(service);
  // Posted by hand so the frame itself can vary: the body must start with "&text=" and the request
  // must carry the "charsets" header.
  const std::string url = service.downloadServiceUrl() + "/getuserdowncount";
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded",
                                         "charsets: utf-8"};
  const std::string user = "{\n   \"userId\" : \"" + s.openId + "\"\n}\n";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    int result;
  };
  // Frame errors give 1100, a missing member 1101, a wrong member type 1102, and an unknown user
  // id 1104.
  const Case cases[] = {
      {"good", "&text=" + user, form, 0},
      {"no leading ampersand", "text=" + user, form, 1100},
      {"no charsets header", "&text=" + user, {"Content-Type: application/x-www-form-urlencoded"}, 1100},
      {"not JSON", "&text={userId:", form, 1100},
      {"missing member", "&text={}", form, 1101},
      {"number for text", "&text={\"userId\": 5}", form, 1102},
      {"unknown user", "&text={\"userId\": \"ffff\"}", form, 1104},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value answer = httpPost(url, c.body, c.headers).json();
    EXPECT_EQ(answer["Result"].asInt(), c.result) << answer;
  }
  Json::Value log;
  log["userId"] = urlEncode(s.openId);
  log["userName"] = "demo";
  log["msg"] = "Pub_SendPubNoList failed,ERR: x";  // not percent-encoded
  log["mark"] = "";
  log["type"] = 1;
  log["level"] = 0;
  log["code"] = 22;
  // An msg that is not percent-encoded makes senderrorlog answer 1103.
  EXPECT_EQ(downloadService(service, "senderrorlog", log)["Result"].asInt(), 1103);
  // An unknown member name gives HTTP 404 rather than a Result code.
  EXPECT_EQ(httpPost(service.downloadServiceUrl() + "/nosuchmember", "&text={}", form).status, 404);

  // The task-state report carries the task kind as a number, the number report as a text.
  Json::Value state;
  state["strUserID"] = urlEncode(s.openId);
  state["strTaskID"] = urlEncode("task-1");
  state["strDownID"] = "";
  state["strTimeStamp"] = "";
  state["topicId"] = "";
  state["iActionMark"] = 4;
  state["iContentCheck"] = 1;
  state["iHitNum"] = 10;
  state["iAutoCreate"] = 0;
  // The same state report is accepted with iDownType as the number 1 and refused with 1102 as the
  // text "1", the reverse of sendpubnolist.
  for (const auto& [kind, result] : {std::pair{Json::Value(1), 0}, std::pair{Json::Value("1"), 1102}}) {
    state["iDownType"] = kind;
    EXPECT_EQ(downloadService(service, "sendexprandtopicstatus", state)["Result"].asInt(), result) << kind;
  }
}

TEST(SampleServiceDownloadService, InspectionLogShowsDecodedRequestsAndErrorReportsUntilReset) {
  SampleService service;
  Session s = signIn(service);
  Json::Value report;
  report["userId"] = urlEncode(s.openId);
  report["userName"] = "demo";
  report["msg"] = urlEncode("Pub_DownFilePdfByPubNumber failed, ERR: 文件不存在");
  report["mark"] = "";
  report["type"] = 1;
  report["level"] = 0;
  report["code"] = 2566;
  ASSERT_EQ(downloadService(service, "senderrorlog", report)["Result"].asInt(), 0);
  ASSERT_EQ(
      downloadService(service, "sendpubnolist", pubNoReport(s, 2, "CN1", 1, "CN1", 1))["Result"].asInt(), 0);

  // Requests are logged in arrival order, each with its raw text and a decoded copy; error reports
  // are listed separately with msg decoded.
  Json::Value log = httpGet(service.baseUrl() + "_sample/log").json();
  ASSERT_EQ(log["requests"].size(), 2u);
  EXPECT_EQ(log["requests"][1]["name"].asString(), "sendpubnolist");
  EXPECT_EQ(log["requests"][1]["decoded"]["strTimeStamp"].asString(), "2024-06-12 10:00:00");
  // The raw form shows urlEncode escaping "-", " " and ":" as %2D, %20 and %3A.
  EXPECT_EQ(log["requests"][1]["text"]["strTimeStamp"].asString(), "2024%2D06%2D12%2010%3A00%3A00");
  ASSERT_EQ(log["errors"].size(), 1u);
  EXPECT_EQ(log["errors"][0]["msg"].asString(), "Pub_DownFilePdfByPubNumber failed, ERR: 文件不存在");
  EXPECT_EQ(log["errors"][0]["code"].asInt(), 2566);

  EXPECT_EQ(httpPost(service.baseUrl() + "_sample/reset", "").status, 200);
  log = httpGet(service.baseUrl() + "_sample/log").json();
  // After reset both lists are empty.
  EXPECT_EQ(log["requests"].size(), 0u);
  EXPECT_EQ(log["errors"].size(), 0u);
}

TEST(SampleServiceDownloadService, SubscriptionMessagesCountTheirHitsAndCanBeMarkedRead) {
  SampleService service;
  Session s = signIn(service);
  Json::Value list;
  list["userId"] = urlEncode(s.openId);
  list["begin"] = 0;
  list["end"] = 20;
  list["pubType"] = 0;
  // pubsync lists the user's subscriptions from begin 0 to end 20.
  Json::Value subs = downloadService(service, "pubsync", list);
  ASSERT_EQ(subs["Result"].asInt(), 0);
  ASSERT_GE(subs["PubInfo"].size(), 1u);
  const Json::Value& first = subs["PubInfo"][0];

  Json::Value ask;
  ask["userId"] = urlEncode(s.openId);
  ask["id"] = urlEncode(first["Id"].asString());
  ask["status"] = 0;
  ask["pubType"] = first["PubType"];
  Json::Value messages = downloadService(service, "getpubmsg", ask);
  ASSERT_EQ(messages["Result"].asInt(), 0);
  ASSERT_GE(messages["MsgInfo"].size(), 1u);
  const Json::Value& msg = messages["MsgInfo"][0];

  // The engine's expression: the subscription's expression with the message's condition appended.
  Json::Value expr;
  expr["userId"] = urlEncode(s.openId);
  expr["exprId"] = urlEncode(first["Id"].asString());
  Json::Value definition = downloadService(service, "getexpr", expr);
  ASSERT_EQ(definition["Result"].asInt(), 0);
  // The search the engine would run: the subscription's stored expression with the message's Range
  // condition appended.
  std::string expression = definition["Expr"].asString() + " and ( " + msg["Range"].asString() + " )";
  Json::Value hits =
      openApi(service, "download/dl1", s,
              "&exp=" + urlEncode(expression) + "&order=&dbs=" + urlEncode(first["Range"].asString()) +
                  "&option=2&type=&flag=0&from=0&to=1");
  // A status of 10 counts as zero hits; any other answer supplies total.
  uint64_t total = hits["status"].asInt() == 10 ? 0 : hits["total"].asUInt64();
  EXPECT_EQ(msg["KdCount"].asUInt64(), total);

  Json::Value read;
  read["userId"] = urlEncode(s.openId);
  read["msgId"] = urlEncode(msg["Id"].asString());
  read["dStatus"] = 1;
  read["rStatus"] = -1;
  ASSERT_EQ(downloadService(service, "updatemessagestatus", read)["Result"].asInt(), 0);
  Json::Value after = downloadService(service, "getpubmsg", ask);
  // After updatemessagestatus, a getpubmsg with the same status 0 returns one message fewer, so
  // the updated message no longer matches that query.
  EXPECT_EQ(after["MsgInfo"].size(), messages["MsgInfo"].size() - 1);
}

}  // namespace
}  // namespace kelda::test
