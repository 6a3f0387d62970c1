#include "service/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <thread>

namespace kelda {

RetryDecision ClassifyTransfer(const TransferOutcome& outcome) {
  switch (outcome.code) {
    case CURLE_OK:
      return {RetryAction::kDone};
    // The request itself is wrong, or the caller stopped it: sending it again changes nothing.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_ABORTED_BY_CALLBACK:
      return {RetryAction::kGiveUp};
    case CURLE_HTTP_RETURNED_ERROR: {
      const long status = outcome.httpStatus;
      if (status == 401) return {RetryAction::kRenew};
      if (status == 429 || status >= 500) return {RetryAction::kRetry, outcome.retryAfter};
      if (status >= 400) return {RetryAction::kGiveUp};
      // An error without a status the transport saw: treated as the server's passing trouble.
      return {RetryAction::kRetry, outcome.retryAfter};
    }
    default:
      break;
  }
  // Every other libcurl failure is about the connection or the answer on it (refused, reset, timed out, cut
  // short, unreadable); the client's own codes lie above libcurl's and say the request never went out.
  if (outcome.code > 0 && outcome.code < 100) return {RetryAction::kRetry};
  return {RetryAction::kGiveUp};
}

bool SleepOrWait(const RetryWait& wait, std::chrono::milliseconds pause) {
  if (wait) return wait(pause);
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  return false;
}

namespace {

uint32_t SeedOf(const RetryPolicy& policy) {
  if (policy.seed != 0) return policy.seed;
  std::random_device device;
  return device();
}

}  // namespace

RetryBackoff::RetryBackoff(const RetryPolicy& policy) : m_policy(policy), m_random(SeedOf(policy)) {}

std::chrono::milliseconds RetryBackoff::PauseBefore(int retry, std::chrono::seconds retryAfter) {
  using std::chrono::milliseconds;
  if (retryAfter.count() >= 0) {
    return std::min<milliseconds>(std::chrono::duration_cast<milliseconds>(retryAfter),
                                  m_policy.retryAfterCap);
  }
  milliseconds ceiling = std::max(m_policy.first, milliseconds(0));
  // Doubling stops at the cap, which also keeps the product from overflowing.
  for (int i = 1; i < retry && ceiling < m_policy.cap; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, std::max(m_policy.cap, milliseconds(0)));
  if (ceiling.count() <= 0) return milliseconds(0);
  std::uniform_int_distribution<int64_t> draw(0, ceiling.count());
  return milliseconds(draw(m_random));
}

}  // namespace kelda
