#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace kelda {

// The keys of the settings file that LoadSettings would read for `arguments` that nothing reads, one
// sentence each, naming the nearest known key when one is close: a slip of the pen is said, not ignored.
std::vector<std::string> SettingsWarnings(const std::vector<std::string>& arguments, const Environment& env);

}  // namespace kelda
