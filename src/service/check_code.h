#pragma once

#include <ctime>
#include <string>

namespace kelda {

// The number a download or size probe sends after "Check-Code:". The service recomputes it from its own clock
// and accepts the current minute and its neighbours, so both sides have to use this formula on local time.
int CheckNumber(const std::tm& localTime);

// The header line with the check number of the given local time, "%04d"-formatted.
std::string CheckCodeHeader(const std::tm& localTime);

}  // namespace kelda
