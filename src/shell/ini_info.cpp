/*
 * Builds the JSON settings text from kdconfig.ini. It looks up a fixed list of lower-cased
 * "section.key" names and writes each value under its member name, in list order, then adds
 * openQuorv.
 */
#include "shell/ini_info.h"

#include <Poco/JSON/Object.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "platform/debug_output.h"
#include "platform/ini_file.h"

namespace kelda {

namespace {

struct IniMember {
  const char* key;  // "section.key" in lower case, as the reader gives names
  const char* member;
};

// The array order is the JSON member order, since the object keeps insertion order, so a setting
// added here appears at that place.
constexpr IniMember kMembers[] = {
    {"maininfo.homepage", "homePage"},           {"maininfo.dbrange", "dbRange"},
    {"maininfo.kddowntoolapi", "kdDownToolAPI"}, {"maininfo.kdexappurl", "kdExAppUrl"},
    {"maininfo.kduserinfourl", "kdUserInfoUrl"}, {"maininfo.kdreguserurl", "kdRegUserUrl"},
    {"maininfo.kdpassfindurl", "kdPassFindUrl"}, {"maininfo.kdexappdir", "kdExAppDir"},
    {"maininfo.formattool", "formatTool"},       {"update.version", "version"},
};

std::string workingFolder() {
  std::vector<char> buffer(4096);
  if (!getcwd(buffer.data(), buffer.size())) return {};
  std::string folder = buffer.data();
  return folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

std::string BuildIniInfo(const std::string& exeFolder, const std::string& openQuorv) {
  std::string folder = exeFolder.empty() || exeFolder.back() == '/' ? exeFolder : exeFolder + "/";
  std::string path = folder + "kdconfig.ini";
  // Printed only for debugging beside the real path; the file is never read from the working
  // folder.
  DebugOutput(workingFolder() + "kdconfig.ini");
  DebugOutput("ini路径: " + path);

  const auto ini = ReadIniFile(path);
  if (!ini) DebugOutput("kdconfig.ini not read");

  Poco::JSON::Object info(Poco::JSON_PRESERVE_KEY_ORDER);
  const IniValues values = ini.value_or(IniValues{});
  for (const auto& [key, member] : kMembers) {
    const auto found = values.find(key);
    info.set(member, found != values.end() ? found->second : std::string());
  }
  info.set("openQuorv", openQuorv);

  std::ostringstream out;
  info.stringify(out, 3);
  return out.str();
}

}  // namespace kelda
