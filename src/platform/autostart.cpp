/*
 * Creates, checks and deletes the XDG autostart desktop entry that starts the program with the
 * session. AutoRunExecValue turns the executable path into the Exec text. HasAutoRunEntry reads
 * the Exec line back through readExecValue and compares it with that text. SetAutoRunEntry writes
 * nothing when they already match; otherwise it creates the autostart folder and replaces the file
 * whole. RemoveAutoRunEntry unlinks the file and counts an entry that is already gone as success.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/file_write.h"
#include "platform/paths.h"

namespace kelda {

namespace {

// It is appended to configHome, which carries no trailing "/", so it starts with one.
constexpr const char* kEntryFile = "/autostart/kelda.desktop";

std::string trim(const std::string& text) {
  // The "\r" lets lines of a file saved with CRLF endings compare equal.
  auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The Exec line of the [Desktop Entry] group, as written in the file; false when there is none.
bool readExecValue(const std::string& entryPath, std::string& value) {
  std::ifstream in(entryPath, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (!text.empty() && text.front() == '[') {
      // Every group header switches the state, so an Exec key in any other group, such as an
      // action group, is ignored.
      inMainGroup = text == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    auto eq = text.find('=');
    // The key is trimmed before comparing, so "Exec = x" matches too; the first Exec line of the
    // group wins.
    if (eq == std::string::npos || trim(text.substr(0, eq)) != "Exec") continue;
    // The value stays escaped as in the file, which is why HasAutoRunEntry compares it with the
    // escaped AutoRunExecValue text.
    value = trim(text.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace

std::string AutoRunExecValue(const std::string& exePath) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool needsQuotes = exePath.find_first_of(kReserved) != std::string::npos;
  // First the Exec quoting rules, then the escapes every desktop-entry string value takes.
  std::string argument;
  if (needsQuotes) argument.push_back('"');
  for (char c : exePath) {
    // For "/opt/a$b" the argument becomes "/opt/a\$b" in double quotes; the next pass then doubles
    // that backslash, giving Exec="/opt/a\\$b".
    if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) argument.push_back('\\');
    argument.push_back(c);
  }
  if (needsQuotes) argument.push_back('"');
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;  // a single "%" would start a field code
      default:
        value.push_back(c);
    }
  }
  return value;
}

bool HasAutoRunEntry(const std::string& configHome, const std::string& exePath) {
  // Without this check an empty home would make the path "/autostart/kelda.desktop" at the
  // file-system root.
  if (configHome.empty()) return false;
  std::string value;
  return readExecValue(configHome + kEntryFile, value) && value == AutoRunExecValue(exePath);
}

bool SetAutoRunEntry(const std::string& configHome, const std::string& exePath) {
  if (configHome.empty() || exePath.empty()) return false;
  // An entry that already names this executable is left untouched, so repeated calls write
  // nothing.
  if (HasAutoRunEntry(configHome, exePath)) return true;
  if (!CreateFolderTree(configHome + "/autostart/")) return false;
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Kelda\n"
        << "Exec=" << AutoRunExecValue(exePath) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
  return WriteFileReplacing(configHome + kEntryFile, entry.str());
}

bool RemoveAutoRunEntry(const std::string& configHome) {
  if (configHome.empty()) return false;
  std::string path = configHome + kEntryFile;
  // errno is read only when unlink failed; a missing file (ENOENT) still means no entry is left.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace kelda
