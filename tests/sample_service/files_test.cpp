/*
 * Checks the sample service's static files, its PDF endpoint and its fault controls over HTTP,
 * taking package and app URLs from the files/ catalogue. A post to _sample/faults changes only the
 * members it names, and the rest stay in force for later requests. Each step of the faults test
 * therefore builds on the previous one and turns off what it no longer wants.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "http_client.h"
#include "support/sample_service.h"

namespace kelda::test {
namespace {

// Takes the first zip of the first package listed.
std::string firstPackageUrl(const SampleService& service) {
  Json::Value catalogue = httpGet(service.baseUrl() + "files/").json();
  return catalogue["packages"][0]["zips"][0]["url"].asString();
}

TEST(SampleServiceFiles, ByteRangesFollowHttpSemantics) {
  SampleService service;
  std::string url = firstPackageUrl(service);
  HttpResult whole = httpGet(url);
  ASSERT_EQ(whole.status, 200);
  const size_t size = whole.body.size();
  // At least 1000 bytes, so every slice below falls inside the file.
  ASSERT_GT(size, 1000u);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(size));
  const std::string etag = whole.headers["etag"];
  ASSERT_FALSE(etag.empty());

  struct Case {
    const char* name;
    std::vector<std::string> headers;
    long status;
    size_t first, length;  // expected slice of the whole body
  };
  // The cases cover an inclusive range, an open end, a suffix of the last 5 bytes, and an end past
  // the file that is cut to its size. An If-Range that does not match the etag, or a request for
  // several ranges, falls back to the whole file with 200.
  const Case cases[] = {
      {"middle", {"Range: bytes=10-19"}, 206, 10, 10},
      {"open end", {"Range: bytes=" + std::to_string(size - 7) + "-"}, 206, size - 7, 7},
      {"suffix", {"Range: bytes=-5"}, 206, size - 5, 5},
      {"end past size is cut", {"Range: bytes=0-" + std::to_string(size + 100)}, 206, 0, size},
      {"If-Range matching", {"Range: bytes=100-", "If-Range: " + etag}, 206, 100, size - 100},
      {"If-Range stale", {"Range: bytes=100-", "If-Range: \"other\""}, 200, 0, size},
      {"several ranges", {"Range: bytes=0-1,5-6"}, 200, 0, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = httpGet(url, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, whole.body.substr(c.first, c.length));
    EXPECT_EQ(r.headers["etag"], etag);
    if (c.status == 206) {
      // The Content-Range end is inclusive: first 10 and length 10 give "bytes 10-19/size".
      EXPECT_EQ(r.headers["content-range"], "bytes " + std::to_string(c.first) + "-" +
                                                std::to_string(c.first + c.length - 1) + "/" +
                                                std::to_string(size));
    }
  }

  HttpResult beyond = httpGet(url, {"Range: bytes=" + std::to_string(size) + "-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */" + std::to_string(size));
  EXPECT_EQ(httpGet(service.baseUrl() + "files/packages/none.zip").status, 404);
}

TEST(SampleServiceFiles, ExtensionAppsAreZipArchives) {
  SampleService service;
  Json::Value catalogue = httpGet(service.baseUrl() + "files/").json();
  ASSERT_GE(catalogue["apps"].size(), 1u);
  const Json::Value& app = catalogue["apps"][0];
  HttpResult zip = httpGet(app["src_zip_url"].asString());
  ASSERT_EQ(zip.status, 200);
  EXPECT_EQ(zip.body.size(), app["file_size"].asUInt64());
  EXPECT_EQ(zip.body.substr(0, 4), std::string("PK\x03\x04", 4));
}

TEST(SampleServiceFiles, PdfDownloadNeedsTheClientHeadersAndAValidCheckCode) {
  SampleService service;
  Session s = signIn(service);
  // The document's full-text URL carries the session credentials in its query; each request
  // appends its pid.
  std::string url = service.openApiUrl() + "quorv-api/rs/api/fulltext/ft1/" + kClientId +
                    "?openid=" + urlEncode(s.openId) + "&access_token=" + urlEncode(s.token) + "&pid=";
  // The first few documents include at least one with a PDF and, over a hundred, one without.
  int served = 0, missing = 0;
  for (int i = 0; i < 100; ++i) {
    char pid[16];
    // Builds ids PID000000000 through PID000000099, zero-padded to nine digits.
    snprintf(pid, sizeof pid, "PID%09d", i);
    HttpResult r = httpGet(url + pid, clientHeaders(checkCodeNow()));
    if (r.status == 200) {
      ++served;
      EXPECT_EQ(r.body.substr(0, 5), "%PDF-");
      EXPECT_EQ(r.headers["content-type"], "application/pdf");
    } else {
      EXPECT_EQ(r.status, 404);
      ++missing;
    }
  }
  EXPECT_GT(served, 0);
  EXPECT_GT(missing, 0);

  // Any code other than the current one will do; "5000" is used when the current code happens to
  // be "0000".
  std::string wrong = checkCodeNow() == "0000" ? "5000" : "0000";
  // Refused: no client headers, a wrong check code, and header names or values that differ from
  // those clientHeaders sends.
  const std::vector<std::vector<std::string>> refused = {
      {},                    // no client headers
      clientHeaders(wrong),  // wrong check number
      {"Use-Contrl:OTHER", "Use-Agent:QRDOWN", "Check-Code:" + checkCodeNow()},
  };
  for (const auto& headers : refused) {
    HttpResult r = httpGet(url + "PID000000000", headers);
    EXPECT_EQ(r.status, 403);
    // Besides the 403, each refusal carries a JSON body with status 11430.
    EXPECT_EQ(r.json()["status"].asInt(), 11430);
  }
  // Static files accept plain requests, but refuse wrong client headers when they come.
  std::string package = firstPackageUrl(service);
  // A static file accepts a request with no client headers, refuses a wrong check code, and
  // accepts the right headers.
  EXPECT_EQ(httpGet(package).status, 200);
  EXPECT_EQ(httpGet(package, clientHeaders(wrong)).status, 403);
  EXPECT_EQ(httpGet(package, clientHeaders(checkCodeNow())).status, 200);
}

// Posts a fault table and returns the service's answer, which holds the settings now in force;
// EXPECT rather than ASSERT lets the test go on after a failed post.
Json::Value setFaults(const SampleService& service, const std::string& json) {
  HttpResult r = httpPost(service.baseUrl() + "_sample/faults", json);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

TEST(SampleServiceFaults, OneServiceServesATableOfFaults) {
  SampleService service;
  std::string url = firstPackageUrl(service);
  size_t size = httpGet(url).body.size();

  setFaults(service, R"({"ignoreRanges": true})");
  HttpResult ignored = httpGet(url, {"Range: bytes=10-19"});
  EXPECT_EQ(ignored.status, 200);
  EXPECT_EQ(ignored.body.size(), size);

  setFaults(service, R"({"ignoreRanges": false, "dropEvery": 1})");
  HttpResult dropped = httpGet(url);
  // dropEvery 1 cuts every response short, which curl reports as CURLE_PARTIAL_FILE with fewer
  // bytes than the file.
  EXPECT_EQ(dropped.curlCode, CURLE_PARTIAL_FILE);
  EXPECT_LT(dropped.body.size(), size);

  setFaults(service, R"({"dropEvery": 0, "failEvery": 2})");
  // failEvery 2 fails every second request: of these three, only the middle one gets 500.
  EXPECT_EQ(httpGet(service.baseUrl()).status, 200);
  EXPECT_EQ(httpGet(service.baseUrl()).status, 500);
  EXPECT_EQ(httpGet(service.baseUrl()).status, 200);

  // The injected failures can be any error status, with a Retry-After, and are counted like answers.
  setFaults(service, R"({"failEvery": 1, "failStatus": 429, "retryAfter": 7})");
  HttpResult throttled = httpGet(service.baseUrl());
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.headers["retry-after"], "7");
  // failEvery stays at 1 from the previous post; a retryAfter of 0 leaves the Retry-After header
  // out.
  setFaults(service, R"({"failStatus": 403, "retryAfter": 0})");
  HttpResult refused = httpGet(service.baseUrl());
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers.count("retry-after"), 0u);
  // 200 is not an error status, so it is refused with 400.
  EXPECT_EQ(httpPost(service.baseUrl() + "_sample/faults", R"({"failStatus": 200})").status, 400);
  Json::Value stats = httpGet(service.baseUrl() + "_sample/stats").json();
  // Injected failures count in the per-path stats like normal answers; the five requests for "/"
  // above all count.
  EXPECT_GE(stats["requests"]["/"].asInt(), 5) << stats;

  setFaults(service, R"({"failEvery": 0, "failStatus": 500, "badJsonEvery": 1})");
  HttpResult broken = httpGet(service.baseUrl());
  EXPECT_EQ(broken.status, 200);
  // badJsonEvery 1 answers 200 with a body that does not parse as JSON, so json() is null.
  EXPECT_TRUE(broken.json().isNull()) << broken.body;

  Json::Value now = setFaults(service, R"({"badJsonEvery": 0})");
  EXPECT_EQ(now["badJsonEvery"].asInt(), 0);
  // Unknown members and values of the wrong type are both refused with 400.
  EXPECT_EQ(httpPost(service.baseUrl() + "_sample/faults", R"({"colour": 1})").status, 400);
  EXPECT_EQ(httpPost(service.baseUrl() + "_sample/faults", R"({"failEvery": "2"})").status, 400);
}

TEST(SampleServiceFaults, TokensExpireAfterTheirRequestsAndASecondSignInRenews) {
  // With "--token-life 2" a token serves two open-API requests and the third gets 11421; signing
  // in again gives a working token for the same openId.
  SampleService service({"--token-life", "2"});
  Session s = signIn(service);
  const std::string form = "&exp=" + urlEncode("sample=3") + "&order=&dbs=&option=2&type=&flag=0&from=0&to=3";
  EXPECT_EQ(openApi(service, "download/dl1", s, form)["status"].asInt(), 0);
  EXPECT_EQ(openApi(service, "download/dl1", s, form)["status"].asInt(), 0);
  EXPECT_EQ(openApi(service, "download/dl1", s, form)["status"].asInt(), 11421);
  Session renewed = signIn(service);
  EXPECT_EQ(renewed.openId, s.openId);
  EXPECT_EQ(openApi(service, "download/dl1", renewed, form)["status"].asInt(), 0);
}

TEST(SampleServiceFaults, ThrottledFilesStillArriveWhole) {
  // Even with the service throttled, the whole zip must arrive, matching the catalogue's
  // file_size.
  SampleService service({"--throttle", "4000000"});
  Json::Value catalogue = httpGet(service.baseUrl() + "files/").json();
  HttpResult zip = httpGet(catalogue["apps"][0]["src_zip_url"].asString());
  EXPECT_EQ(zip.status, 200);
  EXPECT_EQ(zip.body.size(), catalogue["apps"][0]["file_size"].asUInt64());
}

}  // namespace
}  // namespace kelda::test
