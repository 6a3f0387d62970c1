/*
 * Formats a system-clock moment as local-time text in three fixed layouts. Each formatter splits
 * the moment into calendar fields through one shared helper, and each form without an argument
 * passes the current clock reading.
 */
#include "platform/time_text.h"

#include <cstdio>
#include <ctime>

namespace kelda {

namespace {

std::tm localTimeOf(TimePoint when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // localtime_r fills a struct owned by the caller instead of a shared static one, so calls on
  // different threads cannot overwrite each other's fields.
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string NowText(TimePoint when) {
  std::tm t = localTimeOf(when);
  char buffer[64];
  // tm_year counts years since 1900 and tm_mon runs from 0 to 11, which is why both are offset
  // here.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string NowCompactText(TimePoint when) {
  std::tm t = localTimeOf(when);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string TodayText(TimePoint when) {
  std::tm t = localTimeOf(when);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buffer;
}

std::string NowText() {
  return NowText(std::chrono::system_clock::now());
}
std::string NowCompactText() {
  return NowCompactText(std::chrono::system_clock::now());
}
std::string TodayText() {
  return TodayText(std::chrono::system_clock::now());
}

}  // namespace kelda
