#pragma once

#include <cstdint>
#include <string>

namespace kelda {

// An app package may unpack to no more than this many bytes in all.
constexpr uint64_t kDefaultMaxUnpackedBytes = uint64_t{1} << 30;

struct UnpackLimits {
  uint64_t maxTotalBytes = kDefaultMaxUnpackedBytes;
};

// Unpacks the ZIP archive at `zipPath` into `targetFolder`, creating the folder. Packages come from the
// network, so the whole archive is checked before anything is written: an entry whose name is absolute,
// climbs out with "..", or is a symbolic link refuses the archive, and so do encrypted entries and declared
// sizes that add up to more than the limit. While writing, an entry that inflates to more or fewer bytes than
// it declared fails the unpacking, and no path is followed through a symbolic link already in the folder.
// Each file appears under its name only once it is complete. False with the reason in `errorText`.
bool UnpackZip(const std::string& zipPath, const std::string& targetFolder, const UnpackLimits& limits,
               std::string& errorText);

// The folder a package unpacks into: its path without the file name's extension.
std::string UnpackFolderOf(const std::string& zipPath);

}  // namespace kelda
