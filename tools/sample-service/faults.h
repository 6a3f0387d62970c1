#pragma once

#include <cstdint>
#include <string>

namespace sample {

// Faults a test can switch on; all off (zero) by default. "Every N" counters count from the moment the fault
// is set.
struct Faults {
  int64_t tokenLife = 0;      // a token expires after this many open-API requests (status 11421)
  int64_t failEvery = 0;      // every Nth request answers HTTP 500
  int64_t dropEvery = 0;      // every Nth file body (packages, apps, PDF) is cut off half-way
  bool ignoreRanges = false;  // file requests answer 200 with the whole body whatever Range says
  int64_t throttle = 0;       // file bodies are sent at this many bytes per second
  int64_t badJsonEvery = 0;   // every Nth JSON answer is malformed
  int64_t failBurst = 0;      // the next N requests answer HTTP 500 (counts down)
  std::string faultMatch;     // when set, failEvery, failBurst and badJsonEvery hit only requests whose path,
                              // query or body contains this text
  int64_t fileVersion = 0;    // package files change content (and ETag) with this number; 0 the original
  int64_t failStatus = 500;   // the HTTP status of the failures failEvery and failBurst inject
  int64_t retryAfter = 0;     // when > 0, those failures carry "Retry-After: N" (seconds)
};

}  // namespace sample
