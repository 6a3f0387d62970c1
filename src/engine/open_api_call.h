#pragma once

#include <string>
#include <utility>

#include "account/session.h"
#include "service/error_message.h"
#include "service/result_codes.h"
#include "service/session_types.h"
#include "shell/error_report.h"

namespace kelda {

// True for a result that may not come again: the service unreachable, an HTTP error status, a cut or
// unreadable answer, a time-out. The service's own verdicts (no data, a refused parameter, ...) are no such
// failure.
inline bool IsPassingFailure(int result) {
  // libcurl's codes lie below 100, where the open API also puts its "no data" status.
  return (result > 0 && result < 100 && result != kStatusEmptySearch) || result == kErrBadJson;
}

// Runs `request(base, err)` with the session's current open-API parameter. A request refused for an expired
// token (11421) goes to the result-code handler, which renews the session; the request is then repeated once
// with the renewed credentials. The renewal names the token that was refused, so callers that meet the same
// expiry at once share one new sign-in. `kind` is the handler's request kind (1 PDF, 2 hit list, 3 records by
// numbers, 4 records of an expression).
template <typename Request>
int CallWithRenewal(Session& session, ErrorReporter& reporter, int kind, Request&& request,
                    std::string& err) {
  _baseparam_tag base = session.openApiParam();
  err.clear();
  int result = request(base, err);
  if (result != kStatusTokenExpired) return result;
  const std::string refused = base.strToken;
  ErrorMessageMaker handler([&session, refused] { return !session.RenewToken(refused).empty(); }, reporter);
  handler.MakeErrorMessage(kind, result, err, false);
  base = session.openApiParam();
  err.clear();
  return request(base, err);
}

}  // namespace kelda
