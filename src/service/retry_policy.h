#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

#include "service/transfer_outcome.h"

namespace kelda {

// How often a request that failed for a passing reason is tried, and how long to wait in between. The pause
// before retry n (n = 1, 2, ...) is drawn uniformly from [0, min(cap, first * 2^(n-1))] ("full jitter"), so
// that clients that failed together do not come back together. A server's Retry-After replaces the drawn
// pause, bounded by `retryAfterCap`.
struct RetryPolicy {
  int attempts = 5;  // tries in all, the first one included
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds cap{30000};
  std::chrono::milliseconds retryAfterCap{120000};
  // Seeds the jitter; 0 draws a seed from the system, anything else makes the pauses repeatable.
  uint32_t seed = 0;
};

enum class RetryAction {
  kDone,    // the request succeeded or has its answer: nothing to repeat
  kRetry,   // a passing failure: the same request may succeed later
  kRenew,   // the token was refused: a new sign-in, then the request once more
  kGiveUp,  // repeating cannot change the answer
};

struct RetryDecision {
  RetryAction action = RetryAction::kDone;
  // The server's Retry-After when it sent one; negative otherwise.
  std::chrono::seconds retryAfter{-1};
};

// Sorts one transport result: connection failures, time-outs, cut bodies, HTTP 5xx and 429 are passing;
// HTTP 401 asks for a new token; every other HTTP 4xx, a malformed URL, a refused protocol and a transfer
// the caller aborted are final. A code the transport did not produce (0) is kDone.
RetryDecision ClassifyTransfer(const TransferOutcome& outcome);

// Waits up to the given time and returns early when the waiter is asked to stop; true when it stopped.
using RetryWait = std::function<bool(std::chrono::milliseconds)>;

// Waits with `wait`, or sleeps when it is empty; true when the waiter stopped.
bool SleepOrWait(const RetryWait& wait, std::chrono::milliseconds pause);

// The pauses of one run of retries. Not shared between threads: each run has its own.
class RetryBackoff {
 public:
  explicit RetryBackoff(const RetryPolicy& policy);
  // The pause before retry `retry` (1 for the first retry).
  std::chrono::milliseconds PauseBefore(int retry, std::chrono::seconds retryAfter);

 private:
  const RetryPolicy& m_policy;
  std::minstd_rand m_random;
};

// Runs `request()` (returning a result code) under `policy`: as long as `classify(result)` says kRetry and
// tries are left, it waits with `wait` and tries again. Returns the last result; also when `wait` reports a
// stop, so callers that care ask their stop signal afterwards. An empty `wait` sleeps.
template <typename Request, typename Classify>
int RunWithRetry(const RetryPolicy& policy, const RetryWait& wait, Request&& request, Classify&& classify) {
  RetryBackoff backoff(policy);
  for (int attempt = 1;; ++attempt) {
    const int result = request();
    const RetryDecision decision = classify(result);
    if (decision.action != RetryAction::kRetry || attempt >= policy.attempts) return result;
    if (SleepOrWait(wait, backoff.PauseBefore(attempt, decision.retryAfter))) return result;
  }
}

}  // namespace kelda
