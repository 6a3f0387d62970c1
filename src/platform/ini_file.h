#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>

namespace kelda {

// An INI text's values by "section.key", both names in lower case, names and values trimmed of blanks. Lines
// starting with ";" or "#" are comments and lines without "=" are skipped; a key before any section header
// belongs to the section "", and a later value of a key replaces an earlier one.
using IniValues = std::map<std::string, std::string>;

IniValues ParseIni(std::istream& in);

// The values of the file at `path`; nothing when it cannot be read.
std::optional<IniValues> ReadIniFile(const std::string& path);

}  // namespace kelda
