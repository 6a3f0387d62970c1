/*
 * Checks the sample service's search and record operations against one service instance shared by
 * the whole suite. Each test signs in anew, then pages hits with download/dl1, counts with
 * search/sf1 and fetches records by publication number with download/dl2. Expressions are built as
 * the client builds them: sample=N terms, half-open ranges on the publication-date field and
 * quoted number lists. Tests compare totals, page sizes, section sums, field types and the numeric
 * statuses the service returns for empty results and refused requests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "http_client.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

// One service with the default million documents serves every search case.
class SampleServiceSearch : public ::testing::Test {
 protected:
  // The service starts once for the suite and is deleted and nulled after the last test.
  static void SetUpTestSuite() { s_service = new SampleService(); }
  static void TearDownTestSuite() {
    delete s_service;
    s_service = nullptr;
  }
  // Each test signs in on its own, so it gets a fresh session token.
  void SetUp() override { m_session = signIn(*s_service); }

  // from and to select a slice of the hit list; the tests below ask for at most 3000 rows per
  // page.
  Json::Value hitPage(const std::string& expression, int from, int to, const std::string& dbs = "") {
    return openApi(*s_service, "download/dl1", m_session,
                   "&exp=" + urlEncode(expression) + "&order=&dbs=" + urlEncode(dbs) +
                       "&option=2&type=&flag=0&from=" + std::to_string(from) + "&to=" + std::to_string(to));
  }

  // Counting as the engine does: a one-row record search whose total is the count.
  uint64_t count(const std::string& expression) {
    // Status 10 means no hits and counts as 0 rather than a failure; to=1 keeps the page to one
    // row while total carries the count.
    Json::Value answer = openApi(*s_service, "search/sf1", m_session,
                                 "&displayCols=" + urlEncode("Pid,PubNumber,AppNumber,Pages") +
                                     "&exp=" + urlEncode(expression) + "&order=&dbs=&option=2&from=0&to=1");
    if (answer["status"].asInt() == 10) return 0;
    EXPECT_EQ(answer["status"].asInt(), 0) << answer;
    return answer["total"].asUInt64();
  }

  // Half-open range: publication date >= from and < to, dates as YYYYMMDD.
  static std::string range(const std::string& from, const std::string& to) {
    return " 公开（公告）日>=" + from + " and  公开（公告）日<" + to;
  }

  static SampleService* s_service;
  Session m_session;
};

SampleService* SampleServiceSearch::s_service = nullptr;

// Each record names its gazette page relative to the gazette image server; that page, and no neighbour of it,
// is served as an image of the record's kind.
TEST_F(SampleServiceSearch, GazettePagesOfRecordsAreServed) {
  // Collects every patType seen, to prove that design records (type "3") and at least one other
  // type were both checked.
  std::set<std::string> kinds;
  // The same query runs once over the default databases and once restricted to "WGZL".
  for (const char* dbs : {"", "WGZL"}) {
    Json::Value answer = openApi(*s_service, "search/sf1", m_session,
                                 "&displayCols=Basic&exp=" + urlEncode("sample=3000") + "&order=&dbs=" + dbs +
                                     "&option=2&from=0&to=20");
    ASSERT_EQ(answer["status"].asInt(), 0) << answer;
    for (const auto& record : answer["results"]) {
      const bool design = record["patType"].asString() == "3";
      kinds.insert(record["patType"].asString());
      const std::string path = record["gazettePath"].asString();
      ASSERT_FALSE(path.empty());
      // The path must be relative and have no trailing slash, so the joined URL has single
      // slashes.
      EXPECT_NE(path.front(), '/');
      EXPECT_NE(path.back(), '/');
      const int page = std::stoi(record["gazettePage"].asString());
      // Pages are named with six zero-padded digits, e.g. page 42 gives "/000042.tif".
      auto url = [&](int p, const char* ending) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.%s", p, ending);
        return s_service->baseUrl() + "gongbao/" + path + name;
      };
      HttpResult image = httpGet(url(page, design ? "jpg" : "tif"));
      ASSERT_EQ(image.status, 200) << url(page, design ? "jpg" : "tif");
      EXPECT_EQ(image.headers["content-type"], design ? "image/jpeg" : "image/tiff");
      // File signatures: JPEG starts with FF D8 FF, little-endian TIFF with "II*"; the explicit
      // length keeps the TIFF literal at three bytes.
      EXPECT_EQ(image.body.substr(0, 3), design ? std::string("\xFF\xD8\xFF") : std::string("II*", 3));
      // The wrong extension for the record's kind, and a page 100000 further on, must both be
      // missing.
      EXPECT_EQ(httpGet(url(page, design ? "tif" : "jpg")).status, 404);
      EXPECT_EQ(httpGet(url(page + 100000, design ? "jpg" : "tif")).status, 404);
    }
  }
  EXPECT_EQ(kinds.count("3"), 1u);
  EXPECT_GE(kinds.size(), 2u);
}

TEST_F(SampleServiceSearch, SampleTermGivesExactCountsAndEmptyIsStatusTen) {
  // Values straddle the 3000-row page limit.
  for (int n : {1, 2999, 3000, 3001, 250000}) {
    SCOPED_TRACE(n);
    Json::Value page = hitPage("sample=" + std::to_string(n), 0, 3000);
    ASSERT_EQ(page["status"].asInt(), 0) << page["message"];
    EXPECT_EQ(page["total"].asUInt64(), static_cast<uint64_t>(n));
    // Rows are capped at 3000 while total stays n: n = 250000 gives 3000 rows and total 250000.
    EXPECT_EQ(page["results"].size(), std::min(n, 3000));
    uint64_t sections = 0;
    // The per-section recordNum values must add up to the full hit count, not to the page size.
    for (const auto& s : page["sectionInfos"]) sections += s["recordNum"].asUInt64();
    EXPECT_EQ(sections, static_cast<uint64_t>(n));
  }
  // Zero hits is reported as status 10, not as an empty success.
  EXPECT_EQ(hitPage("sample=0", 0, 10)["status"].asInt(), 10);
}

TEST_F(SampleServiceSearch, DateRangesOverAMillionDocumentsAddUpAndHoldTheirDates) {
  // An upper bound far in the future covers every document of the default million.
  uint64_t all = count(range("19850101", "29991231"));
  EXPECT_EQ(all, 1000000u);
  // Splitting at 20040101 counts no document twice, because each range excludes its upper bound,
  // so a + b must equal whole.
  uint64_t a = count(range("19850101", "20040101")), b = count(range("20040101", "20240101"));
  uint64_t whole = count(range("19850101", "20240101"));
  EXPECT_GT(a, 300000u);
  EXPECT_GT(b, 0u);
  EXPECT_EQ(a + b, whole);
  // A split range wrapped the way the engine wraps it keeps the same count.
  EXPECT_EQ(count("(sample=1000000) and (" + range("20040101", "20240101") + ")"), b);

  // The first and last hits of a range carry publication dates inside it.
  Json::Value first = hitPage(range("20140101", "20150101"), 0, 1);
  ASSERT_EQ(first["status"].asInt(), 0);
  uint64_t total = first["total"].asUInt64();
  // Asks for the single last row, from total-1 to total.
  Json::Value last =
      hitPage(range("20140101", "20150101"), static_cast<int>(total - 1), static_cast<int>(total));
  // Expects hits in ascending publication-date order, so the first falls on the range's first day,
  // written with dots.
  EXPECT_EQ(first["results"][0]["pubDate"].asString(), "2014.01.01");
  EXPECT_EQ(last["results"][0]["pubDate"].asString().substr(0, 4), "2014");
}

TEST_F(SampleServiceSearch, MonthAboveTwelveCarriesIntoTheNextYear) {
  // Month 13 of 2024 must match January 2025.
  EXPECT_EQ(count(range("20240901", "20241301")), count(range("20240901", "20250101")));
}

TEST_F(SampleServiceSearch, PagesOfThreeThousandCoverTheHitListOnce) {
  std::set<std::string> numbers;
  // 7000 is not a multiple of 3000, so the pages are [0,3000), [3000,6000) and [6000,7000); a set
  // of exactly 7000 numbers shows no gap or repeat.
  const int total = 7000;
  for (int from = 0; from < total; from += 3000) {
    Json::Value page = hitPage("sample=" + std::to_string(total), from, std::min(total, from + 3000));
    ASSERT_EQ(page["status"].asInt(), 0);
    for (const auto& hit : page["results"]) numbers.insert(hit["pubNumber"].asString());
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(total));
  // One row over the page limit is refused with 11403.
  EXPECT_EQ(hitPage("sample=7000", 0, 3001)["status"].asInt(), 11403);
}

TEST_F(SampleServiceSearch, NumberListsSelectExactlyTheNamedDocuments) {
  Json::Value page = hitPage("sample=20", 0, 20);
  ASSERT_EQ(page["results"].size(), 20u);
  std::string pubList, appList;
  std::set<std::string> wanted;
  // Lists take the form 'A','B','C', built from hits 3, 7 and 19.
  for (int k : {3, 7, 19}) {
    const Json::Value& hit = page["results"][k];
    pubList += (pubList.empty() ? "'" : ",'") + hit["pubNumber"].asString() + "'";
    appList += (appList.empty() ? "'" : ",'") + hit["appNumber"].asString() + "'";
    wanted.insert(hit["pid"].asString());
  }
  // The publication list carries one extra number that matches nothing, which must not add or lose
  // hits.
  for (const std::string& expression :
       {" 公开（公告）号=(" + pubList + ",'CN999999999A')", " 申请号=(" + appList + ")"}) {
    SCOPED_TRACE(expression);
    // Eight rows leave room to notice any hit beyond the three wanted.
    Json::Value found = hitPage(expression, 0, 2 * 4);
    ASSERT_EQ(found["status"].asInt(), 0) << found["message"];
    std::set<std::string> pids;
    for (const auto& hit : found["results"]) pids.insert(hit["pid"].asString());
    EXPECT_EQ(pids, wanted);
  }
}

TEST_F(SampleServiceSearch, FieldTermsAndDatabasesNarrowTheHits) {
  // The title term must narrow the sample to a non-empty strict subset.
  uint64_t all = count("sample=100000");
  uint64_t titled = count("(sample=100000) and 名称=锂离子电池");
  EXPECT_GT(titled, 0u);
  EXPECT_LT(titled, all);
  // With two databases named in dbs, every section must be one of them.
  Json::Value page = hitPage("(sample=100000) and 名称=锂离子电池", 0, 50, "FMZL,SYXX");
  ASSERT_EQ(page["status"].asInt(), 0);
  for (const auto& s : page["sectionInfos"])
    EXPECT_TRUE(s["sectionName"] == "FMZL" || s["sectionName"] == "SYXX");
  // The first hit's record, fetched by publication number, must carry the searched term in its
  // title.
  Json::Value records = openApi(*s_service, "download/dl2", m_session,
                                "&displayCols=Basic&pubNumber=" + page["results"][0]["pubNumber"].asString());
  EXPECT_NE(records["results"][0]["title"].asString().find("锂离子电池"), std::string::npos);
}

TEST_F(SampleServiceSearch, RequestsTheClientMustNotSendAreRefused) {
  struct Case {
    const char* name;
    std::string form;
    int status;
  };
  // Each case breaks one thing in an otherwise valid dl1 form: 11402 for an unencoded value, 11404
  // for an unknown field, 11401 for a missing parameter, 11403 for a bad value.
  const Case cases[] = {
      {"expression not encoded", "&exp=sample=5&order=&dbs=&option=2&type=&flag=0&from=0&to=5", 11402},
      {"unknown field", "&exp=" + urlEncode("colour=red") + "&order=&dbs=&option=2&type=&flag=0&from=0&to=5",
       11404},
      {"missing flag", "&exp=" + urlEncode("sample=5") + "&order=&dbs=&option=2&type=&from=0&to=5", 11401},
      {"bad type", "&exp=" + urlEncode("sample=5") + "&order=&dbs=&option=2&type=fr&flag=1&from=0&to=5",
       11403},
      {"to before from", "&exp=" + urlEncode("sample=5") + "&order=&dbs=&option=2&type=&flag=0&from=5&to=1",
       11403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openApi(*s_service, "download/dl1", m_session, c.form)["status"].asInt(), c.status);
  }
  // Keeps the real openId but forges the token, which is refused with 11421.
  Session stranger{m_session.openId, "0123456789abcdef"};
  EXPECT_EQ(
      openApi(*s_service, "download/dl1", stranger, "&exp=sample%3D1&flag=0&from=0&to=1")["status"].asInt(),
      11421);
  // Posts directly, without openApi, so access_token is left out entirely; this counts as a
  // missing parameter, 11401.
  HttpResult noToken = httpPost(s_service->openApiUrl() + "quorv-api/rs/api/download/dl1/" + kClientId,
                                "&openid=" + m_session.openId + "&exp=sample%3D1&flag=0&from=0&to=1");
  EXPECT_EQ(noToken.json()["status"].asInt(), 11401);
  // An unknown client id in the URL path is refused with 11410.
  HttpResult wrongClient = httpPost(s_service->openApiUrl() + "quorv-api/rs/api/download/dl1/ABC",
                                    "&openid=" + m_session.openId + "&access_token=" + m_session.token);
  EXPECT_EQ(wrongClient.json()["status"].asInt(), 11410);
}

TEST_F(SampleServiceSearch, RecordsByNumbersCarryTheClientsKeysAndTypes) {
  Json::Value page = hitPage("sample=40", 0, 40);
  std::string numbers;
  // Numbers for dl2 are joined with bare commas, without the quotes that search expressions use.
  for (const auto& hit : page["results"])
    numbers += (numbers.empty() ? "" : ",") + hit["pubNumber"].asString();
  Json::Value basic =
      openApi(*s_service, "download/dl2", m_session, "&displayCols=Basic&pubNumber=" + numbers);
  ASSERT_EQ(basic["status"].asInt(), 0);
  ASSERT_EQ(basic["results"].size(), 40u);
  const Json::Value& r = basic["results"][0];
  // Scalar fields come as strings, list fields as arrays; the key names are the ones the service
  // sends.
  for (const char* key : {"pid", "appNumber", "pubNumber", "appDate", "pubDate", "title", "mainIpc",
                          "agencyName", "abs", "lprs", "dbName", "pages", "statusCode"})
    EXPECT_TRUE(r[key].isString()) << key;
  for (const char* key :
       {"ipc", "applicantName", "priority", "inventroName", "agentName", "family", "citationList"})
    EXPECT_TRUE(r[key].isArray()) << key;

  Json::Value xml =
      openApi(*s_service, "download/dl2", m_session,
              "&displayCols=" + urlEncode("ClaimsPath,InstrPath,InstrTif") + "&pubNumber=" + numbers);
  int withText = 0, withImages = 0;
  for (const auto& doc : xml["results"]) {
    // Documents without full text have an empty claimsPath and are skipped; the others carry XML
    // text in it.
    if (doc["claimsPath"].asString().empty()) continue;
    ++withText;
    EXPECT_NE(doc["claimsPath"].asString().find("</application-body>"), std::string::npos);
    if (doc["instrTif"].asString().find("file=\"D00001.") != std::string::npos) ++withImages;
  }
  EXPECT_GT(withText, 0);
  EXPECT_GT(withImages, 0);
  EXPECT_LT(withText, 40);  // some documents have no full text

  Json::Value legal =
      openApi(*s_service, "download/dl2", m_session, "&displayCols=Legal&pubNumber=" + numbers);
  ASSERT_EQ(legal["status"].asInt(), 0);
  EXPECT_TRUE(legal["results"][0]["legalList"].isArray());
  // An unknown displayCols value is refused with 11403, and an unknown publication number gives
  // status 10, as an empty search does.
  EXPECT_EQ(
      openApi(*s_service, "download/dl2", m_session, "&displayCols=Everything&pubNumber=" + numbers)["status"]
          .asInt(),
      11403);
  EXPECT_EQ(
      openApi(*s_service, "download/dl2", m_session, "&displayCols=Basic&pubNumber=CN000000000X")["status"]
          .asInt(),
      10);
}

}  // namespace
}  // namespace kelda::test
