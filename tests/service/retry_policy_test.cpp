/*
 * Tests the retry layer, from the bare decision up to real requests. ClassifyTransfer maps a
 * TransferOutcome (transport code, HTTP status and the server's Retry-After) to a RetryDecision of
 * done, retry, renew or give up. RetryBackoff draws the pause before each retry from a seeded
 * generator, or takes the server's Retry-After instead. RunWithRetry loops over three callbacks,
 * one that tries, one that classifies and one that pauses and may stop the loop. The last tests
 * check that HttpTransport fills a TransferOutcome from real answers, and that an OpenApi request
 * to the sample service is repeated only as often as its class allows.
 */
#include "service/retry_policy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <vector>

#include "service/endpoint_peer.h"
#include "service/open_api.h"
#include "support/nginx_fixture.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::EndpointPeer;
using test::RawHttpServer;

TEST(RetryPolicyTest, ClassifiesEveryTransportResult) {
  struct Case {
    int code;
    long status;
    RetryAction expected;
  };
  // Status 0 with CURLE_HTTP_RETURNED_ERROR is retried, as is 429 even though it is a 4xx. Of the
  // statuses listed, only 401 asks for renewal.
  const Case cases[] = {
      {CURLE_OK, 200, RetryAction::kDone},
      // The connection, the server's passing trouble, an answer cut short.
      {CURLE_COULDNT_RESOLVE_HOST, 0, RetryAction::kRetry},
      {CURLE_COULDNT_CONNECT, 0, RetryAction::kRetry},
      {CURLE_OPERATION_TIMEDOUT, 0, RetryAction::kRetry},
      {CURLE_PARTIAL_FILE, 200, RetryAction::kRetry},
      {CURLE_GOT_NOTHING, 0, RetryAction::kRetry},
      {CURLE_RECV_ERROR, 0, RetryAction::kRetry},
      {CURLE_SEND_ERROR, 0, RetryAction::kRetry},
      {CURLE_SSL_CONNECT_ERROR, 0, RetryAction::kRetry},
      {CURLE_HTTP_RETURNED_ERROR, 500, RetryAction::kRetry},
      {CURLE_HTTP_RETURNED_ERROR, 502, RetryAction::kRetry},
      {CURLE_HTTP_RETURNED_ERROR, 503, RetryAction::kRetry},
      {CURLE_HTTP_RETURNED_ERROR, 599, RetryAction::kRetry},
      {CURLE_HTTP_RETURNED_ERROR, 429, RetryAction::kRetry},
      {CURLE_HTTP_RETURNED_ERROR, 0, RetryAction::kRetry},
      // A refused token.
      {CURLE_HTTP_RETURNED_ERROR, 401, RetryAction::kRenew},
      // Refusals of the request itself.
      {CURLE_HTTP_RETURNED_ERROR, 400, RetryAction::kGiveUp},
      {CURLE_HTTP_RETURNED_ERROR, 403, RetryAction::kGiveUp},
      {CURLE_HTTP_RETURNED_ERROR, 404, RetryAction::kGiveUp},
      {CURLE_HTTP_RETURNED_ERROR, 410, RetryAction::kGiveUp},
      {CURLE_HTTP_RETURNED_ERROR, 416, RetryAction::kGiveUp},
      {CURLE_HTTP_RETURNED_ERROR, 499, RetryAction::kGiveUp},
      {CURLE_URL_MALFORMAT, 0, RetryAction::kGiveUp},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, RetryAction::kGiveUp},
      {CURLE_NOT_BUILT_IN, 0, RetryAction::kGiveUp},
      {CURLE_FAILED_INIT, 0, RetryAction::kGiveUp},
      // The caller stopped the transfer.
      {CURLE_ABORTED_BY_CALLBACK, 200, RetryAction::kGiveUp},
      // The client's own codes: the request never went out.
      {2563, 0, RetryAction::kGiveUp},
      {2566, 0, RetryAction::kGiveUp},
  };
  for (const auto& [code, status, expected] : cases) {
    // seconds(-1) means that no Retry-After was given. The second check shows that each class then
    // returns a negative retryAfter, so callers can test it for absence.
    const RetryDecision decision = ClassifyTransfer({code, status, seconds(-1)});
    EXPECT_EQ(decision.action, expected) << "code " << code << ", HTTP " << status;
    EXPECT_LT(decision.retryAfter.count(), 0) << "code " << code << ", HTTP " << status;
  }
  // A server's Retry-After goes with its passing refusals.
  EXPECT_EQ(ClassifyTransfer({CURLE_HTTP_RETURNED_ERROR, 429, seconds(7)}).retryAfter, seconds(7));
  EXPECT_EQ(ClassifyTransfer({CURLE_HTTP_RETURNED_ERROR, 503, seconds(3)}).retryAfter, seconds(3));
}

TEST(RetryPolicyTest, PausesAreFullJitterUnderADoublingCeiling) {
  RetryPolicy policy;
  policy.first = milliseconds(100);
  policy.cap = milliseconds(1000);
  policy.seed = 42;
  // The ceiling for retry n is first doubled n-1 times and then capped: 100, 200, 400, 800, and
  // 1600 cut to 1000. Full jitter means each pause is drawn from zero up to that ceiling.
  const milliseconds ceilings[] = {milliseconds(100), milliseconds(200),  milliseconds(400),
                                   milliseconds(800), milliseconds(1000), milliseconds(1000)};
  // Many runs, so that a pause that ignores the ceiling or never varies shows.
  std::vector<milliseconds> firstRun;
  bool varies = false;
  // With seed 1 as the reference, any difference under another seed shows that the draw depends on
  // the seed. A draw that always returned the ceiling would leave varies false.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    policy.seed = seed;
    RetryBackoff backoff(policy);
    for (int retry = 1; retry <= 6; ++retry) {
      const milliseconds pause = backoff.PauseBefore(retry, seconds(-1));
      EXPECT_GE(pause.count(), 0);
      EXPECT_LE(pause, ceilings[retry - 1]) << "retry " << retry;
      if (seed == 1) firstRun.push_back(pause);
      if (seed > 1 && pause != firstRun[retry - 1]) varies = true;
    }
  }
  EXPECT_TRUE(varies);

  // The same seed gives the same pauses.
  policy.seed = 1;
  // A fresh backoff with seed 1 must repeat the reference pauses, so a run can be reproduced from
  // its seed.
  RetryBackoff again(policy);
  for (int retry = 1; retry <= 6; ++retry)
    EXPECT_EQ(again.PauseBefore(retry, seconds(-1)), firstRun[retry - 1]);

  // No pause at all when the first one is none, however many retries (tests run so).
  policy.first = milliseconds(0);
  // Doubling zero stays zero, so every ceiling is zero, which lets tests retry without waiting.
  RetryBackoff none(policy);
  for (int retry = 1; retry <= 40; ++retry) EXPECT_EQ(none.PauseBefore(retry, seconds(-1)).count(), 0);

  // A huge retry count neither overflows nor passes the cap.
  policy.first = milliseconds(500);
  policy.cap = milliseconds(30000);
  // Retry 1000 would double 500 ms 999 times, far beyond any integer width, so the ceiling has to
  // be capped before it overflows.
  RetryBackoff many(policy);
  EXPECT_LE(many.PauseBefore(1000, seconds(-1)), milliseconds(30000));
}

TEST(RetryPolicyTest, RetryAfterReplacesTheDrawnPauseWithinItsBound) {
  RetryPolicy policy;
  policy.first = milliseconds(100);
  policy.retryAfterCap = milliseconds(60000);
  RetryBackoff backoff(policy);
  // Retry-After replaces the draw outright: 7 s gives exactly 7000 ms, 0 s gives no pause, and
  // 3600 s is cut to retryAfterCap (60000 ms).
  EXPECT_EQ(backoff.PauseBefore(1, seconds(7)), milliseconds(7000));
  EXPECT_EQ(backoff.PauseBefore(1, seconds(0)), milliseconds(0));
  EXPECT_EQ(backoff.PauseBefore(3, seconds(3600)), milliseconds(60000));
}

// Runs `results` one per try under a policy of `attempts`, and records the pauses asked for.
struct RetryRun {
  // This is the code that RunWithRetry returned, which is the code of the last try made.
  int result;
  int tries;
  std::vector<milliseconds> pauses;
};
// The try callback stores the whole outcome in last, because the classify callback receives only
// the code. The pause callback records each pause and returns stopAtFirstPause, which RunWithRetry
// takes as a request to stop.
RetryRun RunResults(const std::vector<TransferOutcome>& results, int attempts,
                    bool stopAtFirstPause = false) {
  RetryPolicy policy;
  policy.attempts = attempts;
  policy.first = milliseconds(10);
  policy.seed = 7;
  RetryRun run{0, 0, {}};
  TransferOutcome last;
  run.result = RunWithRetry(
      policy,
      [&](milliseconds pause) {
        run.pauses.push_back(pause);
        return stopAtFirstPause;
      },
      [&] {
        // run.tries is both the count and the index. std::min holds the index at the last entry,
        // so {refused} with 5 attempts yields five refusals.
        last = results[std::min<size_t>(run.tries++, results.size() - 1)];
        return last.code;
      },
      [&](int) { return ClassifyTransfer(last); });
  return run;
}

TEST(RetryPolicyTest, RunWithRetryTriesUntilAnAnswerOrTheLastAttempt) {
  const TransferOutcome refused{CURLE_COULDNT_CONNECT};
  const TransferOutcome busy{CURLE_HTTP_RETURNED_ERROR, 429, seconds(2)};
  const TransferOutcome forbidden{CURLE_HTTP_RETURNED_ERROR, 403};
  const TransferOutcome ok{CURLE_OK, 200};

  // Three tries with a pause between each pair, and no pause after the success.
  RetryRun run = RunResults({refused, refused, ok}, 5);
  EXPECT_EQ(run.result, CURLE_OK);
  EXPECT_EQ(run.tries, 3);
  EXPECT_EQ(run.pauses.size(), 2u);

  // The attempts bound the tries, and the last try's code is returned.
  run = RunResults({refused}, 5);
  EXPECT_EQ(run.result, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(run.tries, 5);
  EXPECT_EQ(run.pauses.size(), 4u) << "no pause after the last try";

  // 403 gives up on the first try, so no pause is asked for.
  run = RunResults({forbidden}, 5);
  EXPECT_EQ(run.tries, 1);
  EXPECT_TRUE(run.pauses.empty());

  // The pause is the 429's Retry-After of 2 s, not a draw bounded by first = 10 ms.
  run = RunResults({busy, ok}, 5);
  EXPECT_EQ(run.tries, 2);
  ASSERT_EQ(run.pauses.size(), 1u);
  EXPECT_EQ(run.pauses[0], seconds(2));

  // A stop during a pause ends the run with the last result.
  run = RunResults({refused}, 5, true);
  EXPECT_EQ(run.result, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(run.tries, 1);

  // One attempt leaves no room for a retry.
  run = RunResults({refused}, 1);
  EXPECT_EQ(run.tries, 1);
}

// The HTTP status and Retry-After reach the caller from the text recipes and from file downloads.
TEST(TransferOutcomeTest, CarriesStatusAndRetryAfterFromEveryKindOfRequest) {
  struct Answer {
    const char* statusLine;
    const char* headers;
    long status;
    seconds retryAfter;
  };
  const Answer answers[] = {
      {"429 Too Many Requests", "Retry-After: 7\r\n", 429, seconds(7)},
      {"503 Service Unavailable", "", 503, seconds(-1)},
      {"403 Forbidden", "", 403, seconds(-1)},
  };
  test::Sandbox box;
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.statusLine);
    // Each request gets the same full reply of a 4-byte body with Connection: close, so the
    // failure comes from the status and not from a cut answer.
    RawHttpServer server([&](const std::string&) {
      return std::string("HTTP/1.1 ") + answer.statusLine + "\r\nContent-Length: 4\r\nConnection: close\r\n" +
             answer.headers + "\r\nbusy";
    });
    HttpTransport transport{Settings{}, Environment{}};
    std::string body;
    std::string err;
    TransferOutcome text;
    // PostForm fills the optional TransferOutcome as well as returning the curl code. Answers
    // without a Retry-After header must come back as seconds(-1).
    EXPECT_EQ(transport.PostForm(transport.openApiClient, server.baseUrl() + "x", "a=1", body, err, &text),
              CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(text.code, CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(text.httpStatus, answer.status);
    EXPECT_EQ(text.retryAfter, answer.retryAfter);

    TransferOutcome file;
    _filecurl_tag download;
    download.strUrl = server.baseUrl() + "file.zip";
    download.strSavePath = box.path("file.zip").string();
    // For downloads, the outcome travels through the _filecurl_tag's pOutcome instead of a
    // parameter.
    download.pOutcome = &file;
    EXPECT_EQ(transport.Pub_DownFile(download, err), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(file.code, CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(file.httpStatus, answer.status);
    EXPECT_EQ(file.retryAfter, answer.retryAfter);
    // The 4-byte error body must not be left behind as file.zip.
    EXPECT_FALSE(std::filesystem::exists(download.strSavePath));
  }
}

// Against the sample service: a refused request goes out once, a failing one as often as the policy allows,
// and a throttled one waits what the service asked for.
TEST(RetryPolicyTest, RequestsReachTheServiceAsOftenAsTheirClassAllows) {
  EndpointPeer peer;
  ASSERT_TRUE(peer.SignIn());
  OpenApi api(peer.transport, peer.settings);
  struct Case {
    const char* faults;
    int requests;
    std::vector<milliseconds> pauses;
  };
  // The 403 and 404 rows each expect one request, while 503 expects all four attempts. The 429 row
  // with failBurst 2 expects three requests and two 9 s waits.
  const Case cases[] = {
      {R"({"failBurst": 100, "failStatus": 403, "retryAfter": 0})", 1, {}},
      {R"({"failBurst": 100, "failStatus": 404, "retryAfter": 0})", 1, {}},
      {R"({"failBurst": 100, "failStatus": 503, "retryAfter": 0})", 4, {}},
      {R"({"failBurst": 2, "failStatus": 429, "retryAfter": 9})", 3, {seconds(9), seconds(9)}},
  };
  // With first at zero, drawn pauses are zero, so retried classes run without waiting and only the
  // service's Retry-After produces real pauses.
  RetryPolicy policy;
  policy.attempts = 4;
  policy.first = milliseconds(0);
  for (const auto& [faults, requests, pauses] : cases) {
    SCOPED_TRACE(faults);
    // faults + 1 drops each case's opening brace so that faultMatch can be put in front, confining
    // the faults to download/dl2 requests.
    peer.SetFaults(std::string(R"({"faultMatch": "download/dl2", )") + (faults + 1));
    // Reads the sample service's request counts and sums those for paths containing download/dl2.
    // The difference across a run is the number of requests the retry loop sent.
    auto counted = [&] {
      std::string body, err;
      EXPECT_EQ(peer.transport.Pub_Get(peer.svc.baseUrl() + "_sample/stats", body, err), 0) << err;
      Json::Value stats;
      EXPECT_TRUE(Json::Reader().parse(body, stats)) << body;
      int count = 0;
      for (const auto& path : stats["requests"].getMemberNames())
        if (path.find("download/dl2") != std::string::npos) count += stats["requests"][path].asInt();
      return count;
    };
    const int before = counted();
    _patinfobypubs_tag request;
    request.base = peer.OpenApiBase();
    request.displayCols = "Basic";
    request.pubNumbers = {"CN100000001A"};
    std::vector<_patallinfo_tag> infos;
    std::string err;
    TransferOutcome outcome;
    std::vector<milliseconds> waited;
    RunWithRetry(
        policy,
        [&](milliseconds pause) {
          // Only nonzero pauses are kept, since with first at zero only a Retry-After from the
          // service can show up here.
          if (pause.count() > 0) waited.push_back(pause);
          return false;
        },
        [&] { return api.Pub_GetPatInfoByPubNumbers(request, infos, err, &outcome); },
        [&](int) { return ClassifyTransfer(outcome); });
    EXPECT_EQ(counted() - before, requests);
    EXPECT_EQ(waited, pauses);
    // Clears the faults so that the next case starts from a service that does not fail.
    peer.SetFaults(R"({"failBurst": 0, "failStatus": 500, "retryAfter": 0, "faultMatch": ""})");
  }
}

}  // namespace
}  // namespace kelda
