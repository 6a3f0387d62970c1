#pragma once

#include <chrono>
#include <string>

namespace kelda {

using TimePoint = std::chrono::system_clock::time_point;

// Local time texts. The forms taking a time point let callers with an injected clock, and tests, fix the
// moment.
// "%04d-%02d-%02d %02d:%02d:%02d"
std::string NowText();
std::string NowText(TimePoint when);
// "%04d%02d%02d%02d%02d%02d"
std::string NowCompactText();
std::string NowCompactText(TimePoint when);
// "%04d%02d%02d"
std::string TodayText();
std::string TodayText(TimePoint when);

}  // namespace kelda
