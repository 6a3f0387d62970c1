#pragma once

#include <chrono>

namespace kelda {

// What the transport learnt about one request beyond its result code: the HTTP status of the last answer
// (0 when none came) and the pause the server asked for in Retry-After (negative when it asked for none).
// Callers that decide whether to try again read it; the result code alone cannot tell a refused request
// from a failing server.
struct TransferOutcome {
  int code = 0;
  long httpStatus = 0;
  std::chrono::seconds retryAfter{-1};
};

}  // namespace kelda
