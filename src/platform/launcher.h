#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace kelda {

// Opening URLs, files and folders with the desktop's default programs. Programs are started directly, never
// through a shell, so no text handed in is ever interpreted as a command. The started program gets `env` as
// its environment (and programs are looked up in its PATH), stdin and stdout on /dev/null so it cannot
// disturb a host that talks over its own standard streams, and a session of its own; it is not waited for.
// Safe from any thread.

// Splits a parameter text into words the way a POSIX shell splits a simple command, without expanding
// anything: blanks separate words; single quotes keep everything literally; inside double quotes a backslash
// escapes only
// "\", '"', "$", "`" and a line break; elsewhere a backslash keeps the next character. False, with `words`
// untouched, for an unterminated quote or a trailing backslash.
bool SplitArguments(const std::string& text, std::vector<std::string>& words);

// The full path of `name` found in the PATH of `env` (a name with a "/" is returned as it is when
// executable); empty when not found.
std::string FindProgram(const std::string& name, const Environment& env);

// Starts argv[0] with the arguments; true when the program was started.
bool SpawnDetached(const std::vector<std::string>& argv, const Environment& env);
// The same for a program that outlives the caller (a background service): its standard error goes to
// /dev/null too, so that it holds no pipe of the caller's open.
bool SpawnBackground(const std::vector<std::string>& argv, const Environment& env);

// xdg-open with the URL as its one argument.
void OpenUrl(const std::string& url, const Environment& env);

// An executable file is started itself with `parameters` split by SplitArguments; anything else is handed to
// xdg-open as its one argument (xdg-open takes no parameters, so they are not passed on). False when the path
// does not exist (texts with "://" are passed on as URLs), the parameters cannot be split, or nothing
// started.
bool OpenFile(const std::string& path, const std::string& parameters, const Environment& env);

// xdg-open with the folder path as its one argument; true when it was started.
bool OpenFolder(const std::string& path, const Environment& env);

}  // namespace kelda
