#pragma once

#include <string>

namespace kelda {

// The page's settings from "kdconfig.ini" in `exeFolder` (a folder text ending with "/"), as one JSON object
// whose members keep this order: "homePage", "dbRange", "kdDownToolAPI", "kdExAppUrl", "kdUserInfoUrl",
// "kdRegUserUrl", "kdPassFindUrl", "kdExAppDir", "formatTool" (section maininfo), "version" (section update),
// then "openQuorv" set to `openQuorv`, the open-API base the program itself uses. Pretty-printed with an
// indentation of 3. The file is read on every call, so edits show at the next call. A missing or unreadable
// file, or a missing key, gives empty texts for those members; it never throws. Safe from any thread.
std::string BuildIniInfo(const std::string& exeFolder, const std::string& openQuorv);

}  // namespace kelda
