#include "shell/ini_info.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Util/IniFileConfiguration.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "platform/debug_output.h"

namespace kelda {

namespace {

struct IniMember {
  const char* key;
  const char* member;
};

constexpr IniMember kMembers[] = {
    {"maininfo.homePage", "homePage"},           {"maininfo.dbRange", "dbRange"},
    {"maininfo.kdDownToolAPI", "kdDownToolAPI"}, {"maininfo.kdExAppUrl", "kdExAppUrl"},
    {"maininfo.kdUserInfoUrl", "kdUserInfoUrl"}, {"maininfo.kdRegUserUrl", "kdRegUserUrl"},
    {"maininfo.kdPassFindUrl", "kdPassFindUrl"}, {"maininfo.kdExAppDir", "kdExAppDir"},
    {"maininfo.formatTool", "formatTool"},       {"update.version", "version"},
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
  DebugOutput(workingFolder() + "kdconfig.ini");
  DebugOutput("ini路径: " + path);

  Poco::AutoPtr<Poco::Util::IniFileConfiguration> ini;
  try {
    ini = new Poco::Util::IniFileConfiguration(path);
  } catch (const Poco::Exception& e) {
    DebugOutput("kdconfig.ini not read: " + e.displayText());
  } catch (const std::exception& e) {
    DebugOutput(std::string("kdconfig.ini not read: ") + e.what());
  }

  Poco::JSON::Object info(Poco::JSON_PRESERVE_KEY_ORDER);
  for (const auto& [key, member] : kMembers) info.set(member, ini ? ini->getString(key, "") : std::string());
  info.set("openQuorv", openQuorv);

  std::ostringstream out;
  info.stringify(out, 3);
  return out.str();
}

}  // namespace kelda
