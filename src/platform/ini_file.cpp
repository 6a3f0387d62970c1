/*
 * Parses INI text line by line into a flat map keyed "section.key", keeping the current section as
 * headers appear; ReadIniFile opens a file and hands the stream to ParseIni.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace kelda {

namespace {

std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
  // Going through unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

IniValues ParseIni(std::istream& in) {
  IniValues values;
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      auto close = text.find(']');
      // A header without "]" takes the rest of the line, so "[Main" and "[ Main ]" both set the
      // section "main".
      section = lower(trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    // Only the key is lowered. In [Net], "Port = a=b" stores "net.port" as "a=b", because the
    // split is at the first "=".
    values[section + "." + lower(trim(text.substr(0, eq)))] = trim(text.substr(eq + 1));
  }
  return values;
}

std::optional<IniValues> ReadIniFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return ParseIni(in);
}

}  // namespace kelda
