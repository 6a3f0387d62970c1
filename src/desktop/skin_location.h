#pragma once

#include <string>

namespace kelda {

// The skin folder, ending with "/": `requested` when given, else "Skin" beside the executable, else
// "../share/kelda/Skin" from it (the installed layout). Relative paths are made absolute against the working
// directory.
std::string FindSkinFolder(const std::string& exeFolder, const std::string& requested);

// The file URL of the home page, Skin/MRQ/index.html.
std::string HomePageUri(const std::string& skinFolder);

// True for a file URL naming something inside the skin's MRQ/ folder: the only pages that load in the main
// view and get kdApp. Dot segments are resolved before the check, so "MRQ/../x" is outside.
bool IsSkinAppUri(const std::string& uri, const std::string& skinFolder);

}  // namespace kelda
