#pragma once

#include <cstddef>
#include <string>

namespace kelda {

// Writes all `size` bytes to the descriptor, going on after short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size);

// The name ending of every file written only to be renamed into place. A kill between the two leaves it
// behind; nothing else ends so, which is what lets RemoveTemporaryFiles clear them safely.
inline constexpr const char* kTemporarySuffix = ".kdtmp";
// The name ending of a download still being received; its bytes are kept for a resume, and the file gets its
// final name only when it is whole.
inline constexpr const char* kPartFileSuffix = ".part";

// Replaces the file with `content` through a temporary file in the same folder that is renamed into place, so
// readers and a crash see either the old file or the new one, never a partial one. The temporary file is
// removed when anything fails. The new file is readable by its owner only.
bool WriteFileReplacing(const std::string& path, const std::string& content);

enum class FolderWalk { kTopOnly, kWholeTree };
// Removes the files ending in kTemporarySuffix in `folder`, and with kWholeTree in every folder below it.
// Symbolic links are neither followed nor removed, so the walk never leaves the tree it was given. Returns
// how many were removed. Meant for a moment when nothing writes in the folder.
int RemoveTemporaryFiles(const std::string& folder, FolderWalk walk);

}  // namespace kelda
