/*
 * Tests for OpenApi, the client for the service's search, record, legal-status, topic,
 * classification, issue and PDF operations. Fixture tests sign in through the EndpointPeer in
 * SetUp and call the Pub_ methods with peer.OpenApiBase(), overriding URL or token per case.
 * FirstRecords feeds real publication numbers, pids and application numbers from one search into
 * later calls. Other tests call the building blocks directly: the Form functions that build
 * request bodies, ParseAnswerObject and ReadRepairedAnswerFrame that turn a body into JSON, and
 * ReadPatsInfo and ReadHitList that copy JSON into result structs.
 */
#include "service/open_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "service/answer_frame.h"
#include "service/endpoint_peer.h"
#include "service/result_codes.h"
#include "support/network_texts.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using test::EndpointPeer;

std::string WithoutSlash(std::string url) {
  url.pop_back();
  return url;
}

// Fills only the expression, the from/to window and the base; type, flag, displayCols and the rest
// keep their defaults unless a test sets them.
_exprpatinfo_tag Expression(const _baseparam_tag& base, const std::string& exp, int from, int to) {
  _exprpatinfo_tag p;
  p.exp = exp;
  p.from = from;
  p.to = to;
  p.base = base;
  return p;
}

class OpenApiTest : public ::testing::Test {
 protected:
  // Every fixture test needs a signed-in peer, so a failed sign-in stops the test before any call.
  void SetUp() override { ASSERT_TRUE(peer.SignIn()); }

  // Records of the first `count` documents of the corpus.
  std::vector<_patabsinfo_tag> FirstRecords(int count) {
    // A window of 0 to count over a search of count documents returns all of them, in the order
    // later tests compare against.
    _exprpatinfo_tag p = Expression(peer.OpenApiBase(), "sample=" + std::to_string(count), 0, count);
    p.displayCols = "Basic";
    _patsinfo_tag info;
    std::string err;
    EXPECT_EQ(api.Pub_DownPatsAbsInfo(p, info, err), 0) << err;
    return info.records;
  }

  EndpointPeer peer;
  // Declared after peer so that peer's transport and settings exist when api is constructed, since
  // members initialise in declaration order.
  OpenApi api{peer.transport, peer.settings};
};

TEST_F(OpenApiTest, HitListPageWithAndWithoutTrailingSlash) {
  for (const std::string& url : {peer.svc.openApiUrl(), WithoutSlash(peer.svc.openApiUrl())}) {
    SCOPED_TRACE(url);
    _baseparam_tag base = peer.OpenApiBase();
    base.strUrl = url;
    // Asks for entries 10 to 20 of a 25-document search, so exactly ten hits come back while total
    // still reports 25.
    _exprpatinfo_tag p = Expression(base, "sample=25", 10, 20);
    p.type = "cn";
    p.flag = 1;
    _blobpatsinfo_tag info;
    std::string err;
    ASSERT_EQ(api.Pub_PatsAbsInfoByBlob(p, info, err), 0) << err;
    EXPECT_EQ(info.total, 25u);
    EXPECT_EQ(info.from, 10u);
    EXPECT_EQ(info.to, 20u);
    ASSERT_EQ(info.hits.size(), 10u);
    for (const auto& hit : info.hits) {
      EXPECT_FALSE(hit.pid.empty());
      EXPECT_FALSE(hit.pubNumber.empty());
      EXPECT_FALSE(hit.dbName.empty());
      EXPECT_GT(hit.pages, 0);
    }
    // The per-section counts cover the whole search, not only the returned page, so they add up to
    // the total of 25.
    const uint32_t sectionHits =
        std::accumulate(info.sections.begin(), info.sections.end(), 0u,
                        [](uint32_t sum, const auto& s) { return sum + s.recordNum; });
    EXPECT_EQ(sectionHits, 25u);
  }
}

TEST_F(OpenApiTest, RequestBodies) {
  _baseparam_tag base{"http://x/", "open id", "tok+en", "demo"};
  _exprpatinfo_tag p = Expression(base, "名称=a b", 3, 9);
  p.dbs = "FMZL,SYXX";
  p.order = "-pd";
  p.option = "2";
  p.displayCols = "Basic";
  p.type = "cn";
  p.flag = 1;
  // The hit-list body carries order, dbs, option, type and flag together; '-' and ',' are encoded
  // as %2D and %2C.
  EXPECT_EQ(PatsAbsInfoByBlobForm(p),
            "&openid=open%20id&access_token=tok%2Ben&exp=%E5%90%8D%E7%A7%B0%3Da%20b&order=%2Dpd"
            "&dbs=FMZL%2CSYXX&option=2&type=cn&flag=1&from=3&to=9");
  // With flag 1 the record body sends type and leaves out order and option.
  EXPECT_EQ(DownPatsAbsInfoForm(p),
            "&openid=open%20id&access_token=tok%2Ben&displayCols=Basic&exp=%E5%90%8D%E7%A7%B0%3Da%20b&type=cn"
            "&dbs=FMZL%2CSYXX&from=3&to=9");
  p.flag = 0;
  // With flag 0 it sends order and option instead and leaves out type.
  EXPECT_EQ(DownPatsAbsInfoForm(p),
            "&openid=open%20id&access_token=tok%2Ben&displayCols=Basic&exp=%E5%90%8D%E7%A7%B0%3Da%20b"
            "&order=%2Dpd&dbs=FMZL%2CSYXX&option=2&from=3&to=9");

  _patinfobypubs_tag numbers{{"A", "B", "C"}, "Basic,Legal", base};
  // displayCols is encoded, turning its comma into %2C, but the publication numbers are joined
  // with bare commas; an empty list still sends pubNumber with an empty value.
  EXPECT_EQ(PatInfoByPubNumbersForm(numbers),
            "&openid=open%20id&access_token=tok%2Ben&displayCols=Basic%2CLegal&pubNumber=A,B,C");
  numbers.pubNumbers.clear();
  EXPECT_EQ(PatInfoByPubNumbersForm(numbers),
            "&openid=open%20id&access_token=tok%2Ben&displayCols=Basic%2CLegal&pubNumber=");
}

TEST_F(OpenApiTest, RecordsOfASearchAndOfAnExpression) {
  struct Case {
    int flag;
    std::string type;
  };
  for (const Case& c : {Case{0, ""}, Case{1, "cn"}}) {
    SCOPED_TRACE(c.flag);
    // Window 5 to 15 of 30 documents gives ten records and a total of 30 whichever flag and type
    // are used.
    _exprpatinfo_tag p = Expression(peer.OpenApiBase(), "sample=30", 5, 15);
    p.flag = c.flag;
    p.type = c.type;
    p.displayCols = "Basic";
    _patsinfo_tag info;
    std::string err;
    ASSERT_EQ(api.Pub_DownPatsAbsInfo(p, info, err), 0) << err;
    EXPECT_EQ(info.total, 30u);
    ASSERT_EQ(info.records.size(), 10u);
    for (const auto& r : info.records) {
      EXPECT_FALSE(r.pid.empty());
      EXPECT_FALSE(r.title.empty());
      EXPECT_FALSE(r.applicantName.empty());
      EXPECT_FALSE(r.ipc.empty());
      // pages arrives as text, so it is read through the same AtoiText rule as status.
      EXPECT_GT(AtoiText(r.pages), 0);
    }
    EXPECT_FALSE(info.sections.empty());
  }
}

TEST_F(OpenApiTest, RecordsByPublicationNumbers) {
  std::vector<_patabsinfo_tag> records = FirstRecords(3);
  ASSERT_EQ(records.size(), 3u);
  _patinfobypubs_tag p{
      {records[0].pubNumber, records[1].pubNumber, records[2].pubNumber}, "Basic,Legal", peer.OpenApiBase()};
  std::vector<_patallinfo_tag> infos;
  std::string err;
  ASSERT_EQ(api.Pub_GetPatInfoByPubNumbers(p, infos, err), 0) << err;
  ASSERT_EQ(infos.size(), 3u);
  for (size_t i = 0; i < infos.size(); ++i) {
    // The answers come back in the order of the requested numbers, so index i matches record i of
    // the search.
    EXPECT_EQ(infos[i].pubNumber, records[i].pubNumber);
    EXPECT_EQ(infos[i].title, records[i].title);
    EXPECT_EQ(infos[i].applicantName, records[i].applicantName);
    EXPECT_FALSE(infos[i].issueDate.empty());
  }
  size_t legalEvents = 0;
  for (const auto& info : infos) {
    legalEvents += info.legalList.size();
    for (const auto& e : info.legalList) EXPECT_FALSE(e.prsCode.empty());
  }
  EXPECT_GT(legalEvents, 0u);

  // An empty list sends the parameter with nothing after it, which this API refuses.
  p.pubNumbers.clear();
  infos.clear();
  // The refusal is the service's status 11401 with its message, and infos stays empty.
  EXPECT_EQ(api.Pub_GetPatInfoByPubNumbers(p, infos, err), 11401);
  EXPECT_EQ(err, "缺少参数:pubNumber");
  EXPECT_TRUE(infos.empty());
}

TEST_F(OpenApiTest, FullTextPdfDownload) {
  test::Sandbox sandbox;
  std::vector<_patabsinfo_tag> records = FirstRecords(100);
  _filecurl_tag file;
  file.strOpenId = peer.user.strOpenId;
  file.strToken = peer.user.strAccessToken;
  bool downloaded = false, missing = false;
  // Walks the first 100 documents until one PDF has been saved and one has been missing, since the
  // test needs both outcomes; the final checks fail if either never happens.
  for (size_t i = 0; i < records.size() && !(downloaded && missing); ++i) {
    // Each document once through a base URL with and once without the trailing slash.
    file.strUrl = i % 2 ? peer.svc.openApiUrl() : WithoutSlash(peer.svc.openApiUrl());
    file.strSavePath = sandbox.path(records[i].pid + ".pdf").string();
    std::string err;
    const int result = api.Pub_DownFilePdfByPubNumber(file, records[i].pid, err);
    if (result == 0) {
      downloaded = true;
      EXPECT_EQ(test::readFile(file.strSavePath).substr(0, 5), "%PDF-");
    } else {
      missing = true;
      EXPECT_EQ(result, 22);
      EXPECT_EQ(err, test::NotFoundText(file.strUrl));
      // A missing document leaves no file behind at the save path.
      EXPECT_FALSE(fs::exists(file.strSavePath));
    }
  }
  EXPECT_TRUE(downloaded);
  EXPECT_TRUE(missing);
}

TEST_F(OpenApiTest, FullTextPdfChecksComeFirst) {
  test::Sandbox sandbox;
  struct Case {
    std::string url, savePath;
    int result;
    std::string err;
  };
  // The empty URL is checked before the save path, and neither case creates a file, as the sandbox
  // check below confirms.
  const Case cases[] = {
      {"", sandbox.path("a.pdf").string(), kErrEmptyUrl, "网络地址不正确（网络地址不能为空）"},
      {peer.svc.openApiUrl(), "", kErrNoSavePath, "没有为下载文件设置存储路径"},
  };
  for (const Case& c : cases) {
    _filecurl_tag file;
    file.strUrl = c.url;
    file.strSavePath = c.savePath;
    std::string err;
    EXPECT_EQ(api.Pub_DownFilePdfByPubNumber(file, "pid", err), c.result);
    EXPECT_EQ(err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(sandbox.root()));
}

// Every operation through the frame's failure paths: no base URL, nobody listening, no such path, and a token
// the API does not know.
TEST_F(OpenApiTest, FailuresOfEveryOperation) {
  using Call = std::function<int(const _baseparam_tag&, std::string&)>;
  // Each entry wraps one operation so that every operation meets every failure case below with the
  // same base fields; the name only labels the trace.
  const std::pair<const char*, Call> operations[] = {
      {"dl1",
       [&](const _baseparam_tag& b, std::string& e) {
         _blobpatsinfo_tag i;
         return api.Pub_PatsAbsInfoByBlob(Expression(b, "sample=1", 0, 1), i, e);
       }},
      {"sf1",
       [&](const _baseparam_tag& b, std::string& e) {
         _patsinfo_tag i;
         return api.Pub_DownPatsAbsInfo(Expression(b, "sample=1", 0, 1), i, e);
       }},
      {"dl2",
       [&](const _baseparam_tag& b, std::string& e) {
         std::vector<_patallinfo_tag> i;
         return api.Pub_GetPatInfoByPubNumbers({{"CN1"}, "Basic", b}, i, e);
       }},
      {"ex1",
       [&](const _baseparam_tag& b, std::string& e) {
         std::vector<_topic_tag> i;
         return api.Pub_GetTopicItemsByKey({"电池", b}, i, e);
       }},
      {"sf2",
       [&](const _baseparam_tag& b, std::string& e) {
         _patdetailinfo_tag i;
         return api.Pub_GetPatInfoByPid({"x", b}, i, e);
       }},
      {"sf3",
       [&](const _baseparam_tag& b, std::string& e) {
         _pat_prs_info_tag i;
         return api.Pub_DownPrsInfo({"sample=1", 0, 1, b}, i, e);
       }},
      {"if1",
       [&](const _baseparam_tag& b, std::string& e) {
         std::vector<_classify_tag> i;
         return api.Pub_GetAllClassify(b, i, e);
       }},
      {"is1",
       [&](const _baseparam_tag& b, std::string& e) {
         std::vector<_issue_tag> i;
         return api.Pub_GetIssuesInfo(b, i, e);
       }},
  };
  struct Case {
    std::string url, token;
    int result;
    std::string err;
  };
  const std::string closed = test::ClosedLoopbackUrl();
  // The first three cases reach no service or a wrong path; the last reaches the real open API
  // with a token it never issued, which it reports with the same status and message as an expired
  // one.
  const Case cases[] = {
      {"", peer.user.strAccessToken, kErrEmptyUrl, "网络地址不正确（网络地址不能为空）"},
      {closed, peer.user.strAccessToken, 7, test::RefusedText(closed)},
      {peer.svc.baseUrl() + "nothing/", peer.user.strAccessToken, 22, test::NotFoundText(peer.svc.baseUrl())},
      {peer.svc.openApiUrl(), "0123456789abcdef", kStatusTokenExpired, "access_token已过期"},
  };
  for (const auto& [name, call] : operations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.url);
      _baseparam_tag base = peer.OpenApiBase();
      base.strUrl = c.url;
      base.strToken = c.token;
      std::string err;
      EXPECT_EQ(call(base, err), c.result);
      EXPECT_EQ(err, c.err);
    }
  }
}

TEST(OpenApiFaultTest, MalformedAnswerIsPrintedWithoutTheToken) {
  EndpointPeer peer;
  ASSERT_TRUE(peer.SignIn());
  // Faults are switched on only after sign-in, so the token is valid and only the operation
  // answers are malformed.
  peer.SetFaults(R"({"badJsonEvery":1})");
  OpenApi api(peer.transport, peer.settings);

  _blobpatsinfo_tag hits;
  std::string err;
  // The hit-list operation parses without the repair, so the malformed body gives kErrBadJson
  // directly.
  EXPECT_EQ(api.Pub_PatsAbsInfoByBlob(Expression(peer.OpenApiBase(), "sample=5", 0, 5), hits, err),
            kErrBadJson);
  EXPECT_EQ(err, "解析JSON内容失败");

  // The record operations try the repair first; the peer's answer is cut short, so it stays unreadable.
  _patsinfo_tag records;
  testing::internal::CaptureStdout();
  const int result = api.Pub_DownPatsAbsInfo(Expression(peer.OpenApiBase(), "sample=5", 0, 5), records, err);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, kErrBadJson);
  EXPECT_EQ(err, "解析JSON内容失败");
  EXPECT_TRUE(records.records.empty());
  // The unreadable body is printed to standard output, showing the bad escape but not the access
  // token.
  EXPECT_NE(printed.find("\\u00zz"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(peer.user.strAccessToken), std::string::npos);
}

TEST(OpenApiAnswerTest, RepairOfBadEscapes) {
  // A backslash-u without four hex digits fails the first parse; after the repair it is an ordinary
  // backslash.
  const std::string bad = R"({"status":0,"total":1,"results":[{"title":"a\u00zz\/b","ipc":["H01M\u4E2D"]}]})";
  JsonValue root;
  std::string err;
  ASSERT_EQ(ReadRepairedAnswerFrame(bad, "", root, err), 0);
  _patsinfo_tag info;
  ReadPatsInfo(root, info);
  ASSERT_EQ(info.records.size(), 1u);
  EXPECT_EQ(info.records[0].title, R"(a\u00zz\/b)");
  EXPECT_EQ(info.records[0].ipc, std::vector<std::string>{R"(H01M\u4E2D)"});

  // An answer that parses is taken as it is, escapes and all.
  const std::string good = R"({"status":0,"results":[{"title":"a\nb\u4E2D"}]})";
  ASSERT_EQ(ReadRepairedAnswerFrame(good, "", root, err), 0);
  _patsinfo_tag plain;
  ReadPatsInfo(root, plain);
  EXPECT_EQ(plain.records.at(0).title, "a\nb中");

  // A repaired answer still reports the API's status.
  EXPECT_EQ(ReadRepairedAnswerFrame(R"({"status":"11421","message":"m\uXY"})", "", root, err), 11421);
  EXPECT_EQ(err, R"(m\uXY)");
}

TEST(OpenApiAnswerTest, PrintedBodyHidesTheTokenAndUrlQueries) {
  const std::string token = "tok+en/1";
  // The body ends after a comma with no closing brace, so it stays unparseable even after the
  // repair and is printed.
  const std::string body = R"({"status":0,"note":"\u00zz )" + token + " " + UrlEncode(token) +
                           R"( http://h/f?access_token=abc&pid=1", )";
  JsonValue root;
  std::string err;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadRepairedAnswerFrame(body, token, root, err), kErrBadJson);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The token is hidden both as given and URL-encoded, and the URL's query is removed while its
  // path stays; the print ends with a newline.
  EXPECT_EQ(printed.find(token), std::string::npos) << printed;
  EXPECT_EQ(printed.find(UrlEncode(token)), std::string::npos) << printed;
  EXPECT_EQ(printed.find("abc"), std::string::npos) << printed;
  EXPECT_NE(printed.find("http://h/f"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
}

TEST(OpenApiAnswerTest, HitPagesAreANumberOrItsText) {
  // pages may be a non-negative integer or text read by the AtoiText rule, so "12 pp" gives 12; a
  // negative or fractional number, null, a missing member or text without digits gives 0.
  const std::pair<const char*, int> cases[] = {
      {R"("pages":12)", 12}, {R"("pages":"12")", 12}, {R"("pages":"12 pp")", 12}, {R"("pages":null)", 0},
      {R"("x":1)", 0},       {R"("pages":-3)", 0},    {R"("pages":1.5)", 0},      {R"("pages":"x")", 0},
  };
  for (const auto& [member, pages] : cases) {
    SCOPED_TRACE(member);
    JsonValue root;
    ASSERT_TRUE(
        ParseAnswerObject(std::string(R"({"total":1,"results":[{"pid":"p",)") + member + "}]}", root));
    _blobpatsinfo_tag info;
    ReadHitList(root, info);
    ASSERT_EQ(info.hits.size(), 1u);
    EXPECT_EQ(info.hits[0].pid, "p");
    EXPECT_EQ(info.hits[0].pages, pages);
  }
}

// Members of the wrong kind read as missing instead of stopping the reader.
TEST(OpenApiAnswerTest, MembersOfTheWrongKindReadAsMissing) {
  JsonValue root;
  // total as text reads as 0; the non-object entry in results still yields a default record, so
  // there are two; pid as an array reads as empty, ipc as a plain string gives no codes, a numeric
  // title becomes "5", and sectionInfos as an object gives no sections.
  ASSERT_TRUE(ParseAnswerObject(
      R"({"total":"7","results":[1,{"pid":["x"],"ipc":"H01M","title":5}],"sectionInfos":{"a":1}})", root));
  _patsinfo_tag info;
  ReadPatsInfo(root, info);
  EXPECT_EQ(info.total, 0u);
  ASSERT_EQ(info.records.size(), 2u);
  EXPECT_EQ(info.records[1].pid, "");
  EXPECT_TRUE(info.records[1].ipc.empty());
  EXPECT_EQ(info.records[1].title, "5");
  EXPECT_TRUE(info.sections.empty());
}

TEST_F(OpenApiTest, TopicTrees) {
  std::vector<_topic_tag> byKey, byRoot, byParent;
  std::string err;
  ASSERT_EQ(api.Pub_GetTopicItemsByKey({"锂离子电池", peer.OpenApiBase()}, byKey, err), 0) << err;
  // The key search returns one topic; its ids, level and parent and root links all arrive as
  // strings.
  ASSERT_EQ(byKey.size(), 1u);
  EXPECT_EQ(byKey[0].id, "101");
  EXPECT_EQ(byKey[0].parentId, "1");
  EXPECT_EQ(byKey[0].rootId, "1");
  EXPECT_EQ(byKey[0].nodeLevel, "2");
  EXPECT_EQ(byKey[0].expl, "名称=锂离子电池");

  ASSERT_EQ(api.Pub_GetTopicItemsByRoot({1, peer.OpenApiBase()}, byRoot, err), 0) << err;
  EXPECT_EQ(byRoot.size(), 4u);
  // Every topic found by parent id 1 has parentId "1".
  ASSERT_EQ(api.Pub_GetTopicItemsById({1, peer.OpenApiBase()}, byParent, err), 0) << err;
  ASSERT_EQ(byParent.size(), 3u);
  for (const auto& t : byParent) EXPECT_EQ(t.parentId, "1");
}

TEST_F(OpenApiTest, SingleRecordAndLegalStatus) {
  std::vector<_patabsinfo_tag> records = FirstRecords(5);
  ASSERT_EQ(records.size(), 5u);

  _patdetailinfo_tag detail;
  std::string err;
  // Looking up the third record's pid must return the same document, with one section counting one
  // record.
  ASSERT_EQ(api.Pub_GetPatInfoByPid({records[2].pid, peer.OpenApiBase()}, detail, err), 0) << err;
  ASSERT_EQ(detail.records.size(), 1u);
  EXPECT_EQ(detail.records[0].pubNumber, records[2].pubNumber);
  EXPECT_EQ(detail.records[0].title, records[2].title);
  EXPECT_FALSE(detail.records[0].issueDate.empty());
  ASSERT_EQ(detail.sections.size(), 1u);
  EXPECT_EQ(detail.sections[0].recordNum, 1u);

  _pat_prs_info_tag byExpression;
  ASSERT_EQ(api.Pub_DownPrsInfo({"sample=5", 0, 5, peer.OpenApiBase()}, byExpression, err), 0) << err;
  EXPECT_EQ(byExpression.total, 5u);
  _pat_prs_info_tag byApplication;
  ASSERT_EQ(api.Pub_GetPrsInfoByAppNumber({records[2].appNumber, peer.OpenApiBase()}, byApplication, err), 0)
      << err;
  for (const auto& e : byApplication.records) {
    EXPECT_FALSE(e.prsCode.empty());
    EXPECT_FALSE(e.prsDate.empty());
  }
  size_t expressionEvents = byExpression.records.size();
  // The application's document is one of the five in the expression search, so the expression's
  // legal events cannot be fewer.
  EXPECT_GE(expressionEvents, byApplication.records.size());
}

TEST_F(OpenApiTest, ClassificationsAndIssues) {
  std::vector<_classify_tag> all, byKey;
  std::string err;
  ASSERT_EQ(api.Pub_GetAllClassify(peer.OpenApiBase(), all, err), 0) << err;
  EXPECT_EQ(all.size(), 8u);
  for (const auto& c : all) EXPECT_EQ(c.parentIpc, "");
  // Prefix H04 within window 0 to 10 matches two classifications, H04L first, with its parent and
  // hasChild as strings.
  ASSERT_EQ(api.Pub_GetClassifyByKey({"H04", 0, 10, peer.OpenApiBase()}, byKey, err), 0) << err;
  ASSERT_EQ(byKey.size(), 2u);
  EXPECT_EQ(byKey[0].ipc, "H04L");
  EXPECT_EQ(byKey[0].parentIpc, "H");
  EXPECT_EQ(byKey[0].hasChild, "0");

  std::vector<_issue_tag> issues;
  ASSERT_EQ(api.Pub_GetIssuesInfo(peer.OpenApiBase(), issues, err), 0) << err;
  ASSERT_FALSE(issues.empty());
  ASSERT_FALSE(issues[0].zipInfoList.empty());
  const _zipinfo_tag& zip = issues[0].zipInfoList[0];
  EXPECT_GT(zip.fileSize, 0);
  EXPECT_FALSE(zip.zipName.empty());
  // rfind at position 0 is a starts-with check: each zip url must lie under the service's files/
  // path.
  EXPECT_EQ(zip.url.rfind(peer.svc.baseUrl() + "files/", 0), 0u) << zip.url;
}

TEST(OpenApiTokenTest, ExpiredTokenIsReportedAs11421) {
  // With a token life of 1 the token is accepted for the first call and already expired for the
  // second, which leaves its result empty.
  EndpointPeer peer({"--token-life", "1"});
  ASSERT_TRUE(peer.SignIn());
  OpenApi api(peer.transport, peer.settings);
  _blobpatsinfo_tag info;
  std::string err;
  ASSERT_EQ(api.Pub_PatsAbsInfoByBlob(Expression(peer.OpenApiBase(), "sample=2", 0, 2), info, err), 0) << err;
  _blobpatsinfo_tag again;
  EXPECT_EQ(api.Pub_PatsAbsInfoByBlob(Expression(peer.OpenApiBase(), "sample=2", 0, 2), again, err),
            kStatusTokenExpired);
  EXPECT_EQ(err, "access_token已过期");
  EXPECT_TRUE(again.hits.empty());
}

}  // namespace
}  // namespace kelda
