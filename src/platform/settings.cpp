/*
 * Loads the native Settings from built-in defaults, an INI file, two environment variables and the
 * command line, and reports INI keys that nothing reads. LoadSettings scans the options first to
 * find the INI file, applies that file to a fresh Settings through applyIniFile, then the
 * environment, then the options, and moves the result into the caller's object only on success.
 * applyIniFile is driven by tables of member pointers, and the same tables supply the known keys
 * for the unknown-key warnings that SettingsWarnings collects.
 */
#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/ini_file.h"
#include "platform/settings_warnings.h"
#include "platform/text.h"

namespace kelda {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<bool> parseFlag(const std::string& text) {
  std::string value = lower(text);
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  // An empty value reads as false; any word outside both lists makes applyIniFile fail.
  if (value == "0" || value == "false" || value == "no" || value == "off" || value.empty()) return false;
  return std::nullopt;
}

bool applyIniFile(const std::string& path, Settings& settings, std::string& errorText,
                  std::vector<std::string>* warnings = nullptr) {
  const auto read = ReadIniFile(path);
  if (!read) {
    errorText = "cannot read the configuration file " + path;
    return false;
  }
  const IniValues& values = *read;
  // Text settings are copied verbatim from keys written "section.name", with no checks.
  const std::pair<const char*, std::string Settings::*> texts[] = {
      {"service.open_api", &Settings::openApiUrl},
      {"service.download_service", &Settings::downloadServiceUrl},
      {"storage.database_key", &Settings::databaseKey},
      {"xml.image_server", &Settings::imageServerUrl},
      {"export.gazette_server", &Settings::gazetteServerUrl},
      {"tls.ca_file", &Settings::tlsCaFile},
  };
  for (const auto& [key, member] : texts) {
    auto it = values.find(key);
    if (it != values.end()) settings.*member = it->second;
  }
  struct Flag {
    const char* key;
    const char* section;
    const char* name;
    bool Settings::*member;
  };
  const Flag flags[] = {
      {"tls.insecure", "tls", "insecure", &Settings::tlsInsecure},
      {"service.reuse_connections", "service", "reuse_connections", &Settings::reuseConnections},
      {"desktop.notifications", "desktop", "notifications", &Settings::notifications},
  };
  for (const auto& f : flags) {
    auto it = values.find(f.key);
    if (it == values.end()) continue;
    auto flag = parseFlag(it->second);
    // The first invalid flag ends the whole file with an error; values already applied stay in
    // `settings`, which LoadSettings then discards.
    if (!flag) {
      errorText =
          path + ": [" + f.section + "] " + f.name + " must be true or false, not \"" + it->second + "\"";
      return false;
    }
    settings.*f.member = *flag;
  }
  struct Number {
    const char* key;
    const char* section;
    const char* name;
    int Settings::*member;
    int min;
    int max;
  };
  const Number numbers[] = {
      {"engine.transfers", "engine", "transfers", &Settings::transfers, 1, 16},
      {"engine.parallel_tasks", "engine", "parallel_tasks", &Settings::parallelTasks, 1, 16},
      {"host.idle_exit", "host", "idle_exit", &Settings::hostIdleExitSeconds, 1, 604800},
      {"service.connect_timeout", "service", "connect_timeout", &Settings::connectTimeoutSeconds, 1, 3600},
      {"service.request_timeout", "service", "request_timeout", &Settings::requestTimeoutSeconds, 1, 86400},
      {"service.low_speed_time", "service", "low_speed_time", &Settings::lowSpeedTimeSeconds, 1, 3600},
      {"service.low_speed_bytes", "service", "low_speed_bytes", &Settings::lowSpeedBytes, 1, 1 << 30},
  };
  for (const auto& n : numbers) {
    auto it = values.find(n.key);
    if (it == values.end()) continue;
    const std::string& text = it->second;
    int value = 0;
    // At most 10 digits keeps std::stoll from overflowing; signs, blanks or other text leave value
    // at 0, which every row's min of 1 rejects. Example: "9999999999" clamps to INT32_MAX and
    // fails transfers' max of 16; "-4" is not digits and fails as 0.
    const bool digits =
        !text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits) value = static_cast<int>(std::min<long long>(std::stoll(text), INT32_MAX));
    if (value < n.min || value > n.max) {
      errorText = path + ": [" + n.section + "] " + n.name + " must be a number from " +
                  std::to_string(n.min) + " to " + std::to_string(n.max) + ", not \"" + text + "\"";
      return false;
    }
    settings.*n.member = value;
  }
  // A key nothing reads is most likely a slip of the pen; it is not an error, since the rest of the file
  // still holds, but it is said, with the key it was probably meant to be.
  std::vector<std::string> known;
  // The known keys come from the same three tables, so a key added to a table is never reported as
  // unknown.
  for (const auto& [key, member] : texts) known.push_back(key);
  for (const auto& f : flags) known.push_back(f.key);
  for (const auto& n : numbers) known.push_back(n.key);
  for (const auto& [key, value] : values) {
    // With no warnings list, every key is skipped.
    if (!warnings || std::find(known.begin(), known.end(), key) != known.end()) continue;
    std::string nearest;
    std::size_t best = std::string::npos;
    for (const auto& candidate : known) {
      // The strict < keeps the first of equally near candidates, in table order.
      if (const std::size_t distance = EditDistance(key, candidate); distance < best) {
        best = distance;
        nearest = candidate;
      }
    }
    std::string warning = path + ": unknown setting " + key;
    // A suggestion needs at most max(2, length/3) edits: "engine.transfer" (15 characters, limit
    // 5) is 1 edit from "engine.transfers" and gets it.
    if (best <= std::max<std::size_t>(2, key.size() / 3)) warning += "; did you mean " + nearest + "?";
    warnings->push_back(warning);
  }
  return true;
}

bool fileExists(const std::string& path) {
  return std::ifstream(path).good();
}

}  // namespace

bool LoadSettings(const std::vector<std::string>& arguments, const Environment& env, Settings& settings,
                  std::string& errorText, std::vector<std::string>* unusedArguments) {
  const std::pair<const char*, std::string Settings::*> options[] = {
      {"--open-api", &Settings::openApiUrl},
      {"--download-service", &Settings::downloadServiceUrl},
      {"--data-dir", &Settings::dataDir},
      {"--config", &Settings::configFile},
  };
  // The command line is read first because it names the INI file, and applied last because it wins.
  std::vector<std::pair<std::string Settings::*, std::string>> given;
  std::vector<std::string> unused;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool matched = false;
    // The separate value form consumes the next argument through ++i, so that value is never
    // itself taken for an option.
    for (const auto& [name, member] : options) {
      std::string prefix = std::string(name) + "=";
      if (argument == name) {
        // A bare option as the last argument is an error, while "--name=" with nothing after it
        // gives an empty value.
        if (i + 1 >= arguments.size()) {
          errorText = std::string("option ") + name + " needs a value";
          return false;
        }
        given.emplace_back(member, arguments[++i]);
        matched = true;
      } else if (argument.rfind(prefix, 0) == 0) {
        given.emplace_back(member, argument.substr(prefix.size()));
        matched = true;
      }
      if (matched) break;
    }
    // Anything else, misspelled options included, goes to the front end.
    if (!matched) unused.push_back(argument);
  }

  // Starts from the built-in defaults, not from the incoming `settings`, whose contents are
  // replaced on success.
  Settings result;
  std::string configFile;
  // When --config appears more than once, the last one names the file.
  for (const auto& [member, value] : given)
    if (member == &Settings::configFile) configFile = value;
  if (!configFile.empty()) {
    // A named file must be readable; the default file is read only when it exists, so its absence
    // is no error.
    if (!applyIniFile(configFile, result, errorText)) return false;
  } else if (std::string home = env.configHome(); !home.empty()) {
    std::string defaultFile = home + "/kelda/kelda.ini";
    if (fileExists(defaultFile) && !applyIniFile(defaultFile, result, errorText)) return false;
  }

  if (std::string value = env.get("KELDA_OPEN_API"); !value.empty()) result.openApiUrl = value;
  if (std::string value = env.get("KELDA_DOWNLOAD_SERVICE"); !value.empty())
    result.downloadServiceUrl = value;

  // Applied in argument order, so a repeated option's last value wins over both the file and the
  // environment.
  for (const auto& [member, value] : given) result.*member = value;

  settings = std::move(result);
  if (unusedArguments) *unusedArguments = std::move(unused);
  return true;
}

bool LoadSettings(int argc, const char* const* argv, const Environment& env, Settings& settings,
                  std::string& errorText, std::vector<std::string>* unusedArguments) {
  std::vector<std::string> arguments;
  // Null argv entries become empty arguments instead of being dropped.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return LoadSettings(arguments, env, settings, errorText, unusedArguments);
}

std::vector<std::string> SettingsWarnings(const std::vector<std::string>& arguments, const Environment& env) {
  std::string path;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Mirrors LoadSettings' choice of file, the last --config winning.
    if (arguments[i] == "--config" && i + 1 < arguments.size()) path = arguments[i + 1];
    if (arguments[i].rfind("--config=", 0) == 0) path = arguments[i].substr(sizeof("--config=") - 1);
  }
  if (path.empty()) {
    const std::string home = env.configHome();
    if (home.empty() || !fileExists(home + "/kelda/kelda.ini")) return {};
    path = home + "/kelda/kelda.ini";
  }
  Settings scratch;
  std::string errorText;
  std::vector<std::string> warnings;
  // Errors are ignored; applyIniFile returns before the unknown-key pass when a flag or number is
  // invalid, so such a file yields no warnings.
  applyIniFile(path, scratch, errorText, &warnings);
  return warnings;
}

}  // namespace kelda
