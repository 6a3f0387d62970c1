#pragma once

#include <ctime>
#include <string>

namespace sample {

// The check number a client puts after "Check-Code:" (printed with "%04d") on downloads and size probes.
// It is computed from the local date and time of the request:
//
//     check = ((month * 31 + day) * 1440 + hour * 60 + minute + 3571) mod 10000
//
// month 1-12, day 1-31, hour 0-23, minute 0-59, all local time. The service accepts the value of the current
// minute and of the minutes just before and after it, so a request made across a minute boundary, or from a
// clock a little apart, still passes.
int checkCodeAt(const std::tm& local);
bool checkCodeAccepted(const std::string& headerValue, std::time_t now);

}  // namespace sample
