/*
 * Derives a four-digit number from the month, day, hour and minute of a local time and formats it
 * as a header line.
 */
#include "service/check_code.h"

#include <cstdio>

namespace kelda {

int CheckNumber(const std::tm& localTime) {
  const long month = localTime.tm_mon + 1;
  const long minutesOfYearish =
      (month * 31 + localTime.tm_mday) * 1440L + localTime.tm_hour * 60L + localTime.tm_min;
  // The remainder keeps the result between 0 and 9999.
  return static_cast<int>((minutesOfYearish + 3571) % 10000);
}

std::string CheckCodeHeader(const std::tm& localTime) {
  char line[32];
  std::snprintf(line, sizeof line, "Check-Code:%04d", CheckNumber(localTime));
  return line;
}

}  // namespace kelda
