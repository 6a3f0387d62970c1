#pragma once

#include <functional>
#include <string>

namespace kelda {

// The page saves what it makes itself (a chart as PNG or SVG) through a link to a data: or blob: address;
// those, and only those, are taken as downloads instead of navigations.
bool IsPageDownloadUri(const std::string& uri);

// Where a download the page started goes: `suggested` (the link's file name, any folder part and leading dots
// dropped) in `folder`, numbered "name (2).ext", "name (3).ext", ... past the names `exists` says are taken,
// so an earlier file is never overwritten. Empty when no free name is found.
std::string PageDownloadPath(const std::string& folder, const std::string& suggested,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace kelda
