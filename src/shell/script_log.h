#pragma once

#include <string>

namespace kelda {

// Appends one line to "kd.log" in `folder` (a folder text; empty means the working directory): the text as
// received, a tab, NowText(), "\r\n". The line goes out in one append, so writers in several processes do not
// mix their lines. True when it was written; a file that cannot be opened loses the line silently.
bool AppendScriptLog(const std::string& text, const std::string& folder = {});

}  // namespace kelda
