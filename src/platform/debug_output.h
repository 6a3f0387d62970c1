#pragma once

#include <string>

namespace kelda {

// The debug channel: progress texts for developers, written to stderr as one line each, and only when the
// environment variable KELDA_DEBUG is "1". Not a log file; nothing reads it back. Safe from any thread.
void DebugOutput(const std::string& text);

}  // namespace kelda
