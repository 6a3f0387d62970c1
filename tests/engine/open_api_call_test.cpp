// The open-API requests' sign-in renewal inside the retry policy.

#include "engine/open_api_call.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace kelda {
namespace {

TEST(OpenApiCallTest, ATokenRefusedAgainAfterItsRenewalIsRenewedOnTheNextTry) {
  int grants = 0;
  Session session("http://127.0.0.1:9/", "http://127.0.0.1:9/api-beta",
                  [&grants](const _login_param_tag&, _userinfo_tag& user, std::string&) {
                    user.strOpenId = "open";
                    user.strAccessToken = "token" + std::to_string(++grants);
                    return 0;
                  });
  session.SignIn("demo", "secret", _userinfo_tag{"open", "token0", "", "", ""});
  RetryPolicy policy;
  policy.attempts = 3;
  // The service refuses `refusals` tries with 401 (the new token used up by other transfers before this one),
  // then answers.
  const struct {
    int refusals;
    int result, requests, grants;
  } cases[] = {
      {1, CURLE_OK, 2, 1},
      {3, CURLE_OK, 4, 2},
      // Every try refused: the policy's tries end it, each with its renewal.
      {100, CURLE_HTTP_RETURNED_ERROR, 6, 3},
  };
  for (const auto& c : cases) {
    grants = 0;
    int requests = 0;
    std::string err;
    const int result = CallRetried(
        session, policy, [](std::chrono::milliseconds) { return false; },
        [&](const _baseparam_tag&, std::string&, TransferOutcome& outcome) {
          if (++requests > c.refusals) return static_cast<int>(CURLE_OK);
          outcome.code = CURLE_HTTP_RETURNED_ERROR;
          outcome.httpStatus = 401;
          return static_cast<int>(CURLE_HTTP_RETURNED_ERROR);
        },
        err);
    EXPECT_EQ(result, c.result) << c.refusals;
    EXPECT_EQ(requests, c.requests) << c.refusals;
    EXPECT_EQ(grants, c.grants) << c.refusals;
  }
}

}  // namespace
}  // namespace kelda
