/*
 * Decides which page links count as downloads and picks a free file path for them: the suggested
 * name loses any folder part and leading dots, then gets numbered until the caller's `exists` test
 * reports no file.
 */
#include "desktop/page_download.h"

#include <algorithm>

namespace kelda {

bool IsPageDownloadUri(const std::string& uri) {
  return uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0;
}

std::string PageDownloadPath(const std::string& folder, const std::string& suggested,
                             const std::function<bool(const std::string&)>& exists) {
  // The name comes from the page; it must not reach outside the folder or hide itself.
  std::string name = suggested;
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // An all-dot name gives npos here, and the min clamps it so the whole name is erased; "..."
  // becomes empty and takes the fixed default name.
  name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
  if (name.empty()) name = "下载";
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const std::size_t dot = name.rfind('.');
  // The split is at the last dot, so "a.tar.gz" numbers as "a.tar (2).gz".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // At most 1000 names are tried; the first is unnumbered, so numbering starts at "(2)".
  for (int number = 1; number <= 1000; ++number) {
    const std::string candidate =
        base + (number == 1 ? name : stem + " (" + std::to_string(number) + ")" + extension);
    if (!exists(candidate)) return candidate;
  }
  return {};
}

}  // namespace kelda
