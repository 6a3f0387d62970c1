#pragma once

#include <cstdint>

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
};

}  // namespace sample
