#pragma once

#include <string>

namespace kelda {

// Start with the desktop session: an XDG autostart entry configHome + "/autostart/kelda.desktop" whose Exec
// line names the executable. `configHome` is the XDG config home (Environment::configHome()), `exePath` the
// executable's full path (ExeLocation::exePath()); both are passed in so tests work in a sandbox.

// The Exec value that runs `exePath` with no arguments: the path itself, or, when it holds a character that
// the desktop-entry format reserves (a blank, a quote, "$" and the like), the path in double quotes with the
// required escapes, so a path with blanks still starts the program.
std::string AutoRunExecValue(const std::string& exePath);

// True when the entry exists and its Exec line equals AutoRunExecValue(exePath) exactly (case-sensitive).
bool HasAutoRunEntry(const std::string& configHome, const std::string& exePath);

// Writes the entry unless it already names `exePath`; the file is replaced whole, never left half-written.
bool SetAutoRunEntry(const std::string& configHome, const std::string& exePath);

// Removes the entry; true when no entry is left.
bool RemoveAutoRunEntry(const std::string& configHome);

}  // namespace kelda
