#pragma once

#include <string>

namespace kelda {

// Appends one line to "kd.log" in the log folder `folder` (a folder text, the data root's): the text as
// received with its line breaks written as "\r" and "\n", so that one call makes one line, a tab, NowText(),
// "\r\n". The line goes out in one append, so writers in several processes do not mix their lines; the file
// is private to the user and cut back like the download log (OpenLogForAppend). True when it was written; a
// file that cannot be opened, or no folder, loses the line silently.
bool AppendScriptLog(const std::string& text, const std::string& folder);

}  // namespace kelda
