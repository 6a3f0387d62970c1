#pragma once

#include <functional>
#include <string>
#include <utility>

#include "account/session.h"
#include "service/error_message.h"
#include "service/result_codes.h"
#include "service/retry_policy.h"
#include "service/session_types.h"
#include "shell/error_report.h"

namespace kelda {

// Sorts the result of an open-API or download-service request: a failed transfer by the transport's
// classification; an expired token (status 11421) asks for renewal; an answer that is no JSON object is
// passing; any other answer of the service (no data, a refused parameter, ...) is its verdict and final.
inline RetryDecision ClassifyServiceResult(int result, const TransferOutcome& outcome) {
  if (outcome.code != 0) return ClassifyTransfer(outcome);
  if (result == 0) return {RetryAction::kDone};
  if (result == kStatusTokenExpired) return {RetryAction::kRenew};
  if (result == kErrBadJson) return {RetryAction::kRetry};
  return {RetryAction::kGiveUp};
}

// Runs `request(base, err, outcome)` with the session's current open-API parameter. A request refused for an
// expired token (status 11421 or HTTP 401, as `classify(result, outcome)` says) renews the session and is
// repeated once with the renewed credentials. The renewal names the token that was refused, so callers that
// meet the same expiry at once share one new sign-in.
template <typename Request, typename Classify>
int CallWithRenewal(Session& session, Request&& request, Classify&& classify, TransferOutcome& outcome,
                    std::string& err) {
  _baseparam_tag base = session.openApiParam();
  err.clear();
  outcome = {};
  int result = request(base, err, outcome);
  if (classify(result, outcome).action != RetryAction::kRenew) return result;
  session.RenewToken(base.strToken);
  base = session.openApiParam();
  err.clear();
  outcome = {};
  return request(base, err, outcome);
}

template <typename Request>
int CallWithRenewal(Session& session, Request&& request, TransferOutcome& outcome, std::string& err) {
  return CallWithRenewal(session, std::forward<Request>(request), ClassifyServiceResult, outcome, err);
}

// The decision for a try that went through CallWithRenewal: a token refused even after the renewal (another
// sign-in of the account, a token that lives only so many uses, taken up by the other transfers) is one more
// try under the policy, which renews again.
inline RetryDecision RenewedAsRetry(RetryDecision decision) {
  if (decision.action == RetryAction::kRenew) decision.action = RetryAction::kRetry;
  return decision;
}

// One open-API request under `policy`: each try goes through CallWithRenewal, and tries are repeated while
// ClassifyServiceResult calls the failure passing. `onAttempt` runs before each try.
template <typename Request>
int CallRetried(Session& session, const RetryPolicy& policy, const RetryWait& wait, Request&& request,
                std::string& err, const std::function<void()>& onAttempt = {}) {
  TransferOutcome outcome;
  return RunWithRetry(
      policy, wait,
      [&] {
        if (onAttempt) onAttempt();
        return CallWithRenewal(session, request, outcome, err);
      },
      [&](int result) { return RenewedAsRetry(ClassifyServiceResult(result, outcome)); });
}

}  // namespace kelda
