/*
 * Computes the check number from a broken-down local time and accepts a received value that
 * matches now or one minute either side.
 */
#include "check_code.h"

#include <charconv>

namespace sample {

int checkCodeAt(const std::tm& local) {
  // tm_mon counts months from 0, hence the +1.
  long value =
      ((local.tm_mon + 1) * 31L + local.tm_mday) * 1440L + local.tm_hour * 60L + local.tm_min + 3571L;
  return static_cast<int>(value % 10000);
}

bool checkCodeAccepted(const std::string& headerValue, std::time_t now) {
  if (headerValue.empty()) return false;
  int given = 0;
  auto [end, ec] = std::from_chars(headerValue.data(), headerValue.data() + headerValue.size(), given);
  // Anything after the digits, or a number too large for int, rejects the header.
  if (ec != std::errc() || end != headerValue.data() + headerValue.size()) return false;
  for (int offset : {0, -60, 60}) {
    std::time_t t = now + offset;
    std::tm local{};
    localtime_r(&t, &local);
    if (checkCodeAt(local) == given) return true;
  }
  return false;
}

}  // namespace sample
