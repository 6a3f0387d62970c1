#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"

namespace kelda {

// A start-up or shutdown step with the time since the first step, on the debug channel ("timing 12.3 ms:
// window shown"), so that a slow step shows where it is.
inline void Timing(const std::string& step) {
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  char text[64];
  std::snprintf(text, sizeof text, "timing %.1f ms: ", static_cast<double>(elapsed) / 1000.0);
  DebugOutput(text + step);
}

}  // namespace kelda
