#include "extapps/zip_unpack.h"

#include <Poco/Exception.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>
#include <Poco/Zip/ZipFileInfo.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>
#include <Poco/Zip/ZipUtil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "platform/file_write.h"
#include "platform/paths.h"

namespace kelda {

namespace {

namespace fs = std::filesystem;
using Poco::Zip::ZipArchive;
using Poco::Zip::ZipFileInfo;
using Poco::Zip::ZipLocalFileHeader;

// The central directory keeps an entry's Unix mode in the upper half of its external attributes, which Poco
// reads but does not hand out; its raw header does, with the creating system in "version made by".
constexpr uint32_t kMadeByHostPos = 5;
constexpr uint32_t kExternalAttributesPos = 38;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymlink = 0120000;
constexpr std::size_t kCopyChunk = 64 * 1024;

struct PlannedEntry {
  const ZipLocalFileHeader* header = nullptr;
  std::string name;
  std::vector<std::string> components;
  bool directory = false;
  uint64_t size = 0;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }
  // Closes now, so that a failed close (data not written) can be noticed.
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// The entry's path below the target folder as its components; nothing when the name is absolute or climbs
// out of the folder. Archives made on Windows may separate with "\", so that counts as a separator too.
std::optional<std::vector<std::string>> EntryComponents(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> components;
  std::string part;
  auto take = [&]() -> bool {
    if (part == "..") return false;
    if (!part.empty() && part != ".") components.push_back(part);
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!take()) return std::nullopt;
    } else {
      part += c;
    }
  }
  if (!take()) return std::nullopt;
  return components;
}

bool IsSymlinkEntry(const ZipFileInfo& info) {
  // Poco's getHostSystem reads the wrong byte of "version made by", so the raw header answers both.
  const std::string raw = info.createHeader();
  if (raw.size() < kExternalAttributesPos + 4) return false;
  if (static_cast<unsigned char>(raw[kMadeByHostPos]) != Poco::Zip::ZipCommon::HS_UNIX) return false;
  const uint32_t attributes = Poco::Zip::ZipUtil::get32BitValue(raw.data(), kExternalAttributesPos);
  return ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

bool PlanEntries(const ZipArchive& archive, const UnpackLimits& limits, std::vector<PlannedEntry>& plan,
                 std::string& errorText) {
  if (archive.headerBegin() == archive.headerEnd() && archive.fileInfoBegin() == archive.fileInfoEnd()) {
    // Poco finds no entries, rather than an error, in bytes that are no archive at all.
    errorText = "the package holds no ZIP entries";
    return false;
  }
  std::map<std::string, const ZipFileInfo*> infos;
  for (auto it = archive.fileInfoBegin(); it != archive.fileInfoEnd(); ++it) infos[it->first] = &it->second;
  uint64_t total = 0;
  for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
    const ZipLocalFileHeader& header = it->second;
    PlannedEntry entry;
    entry.header = &header;
    entry.name = header.getFileName();
    std::optional<std::vector<std::string>> components = EntryComponents(entry.name);
    if (!components) {
      errorText = "entry " + Quoted(entry.name) + " would be written outside the target folder";
      return false;
    }
    auto info = infos.find(entry.name);
    if (info == infos.end()) {
      errorText = "entry " + Quoted(entry.name) + " is missing from the archive's directory";
      return false;
    }
    if (IsSymlinkEntry(*info->second)) {
      errorText = "entry " + Quoted(entry.name) + " is a symbolic link";
      return false;
    }
    if (header.isEncrypted()) {
      errorText = "entry " + Quoted(entry.name) + " is encrypted";
      return false;
    }
    entry.size = header.getUncompressedSize();
    if (entry.size != info->second->getUncompressedSize()) {
      errorText = "entry " + Quoted(entry.name) + " declares two different sizes";
      return false;
    }
    if (entry.size > limits.maxTotalBytes - total) {
      errorText = "the archive unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes";
      return false;
    }
    total += entry.size;
    entry.components = std::move(*components);
    entry.directory = header.isDirectory();
    if (!entry.components.empty()) plan.push_back(std::move(entry));
  }
  if (infos.size() != static_cast<std::size_t>(std::distance(archive.headerBegin(), archive.headerEnd()))) {
    errorText = "the archive's directory lists entries that its body does not hold";
    return false;
  }
  return true;
}

// Creates the folders named by the first `count` components below `root`. A symbolic link on the way could
// lead anywhere, so it fails the entry instead of being followed.
bool MakeFolders(const fs::path& root, const PlannedEntry& entry, std::size_t count, std::string& errorText) {
  fs::path path = root;
  for (std::size_t i = 0; i < count; ++i) {
    path /= entry.components[i];
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_symlink(status)) {
      errorText = "entry " + Quoted(entry.name) + " passes through a symbolic link in the target folder";
      return false;
    }
    if (fs::is_directory(status)) continue;
    if (fs::exists(status) || (::mkdir(path.c_str(), 0700) != 0 && !fs::is_directory(path))) {
      errorText = "cannot create the folder " + Quoted(path.string());
      return false;
    }
  }
  return true;
}

bool WriteEntry(std::istream& zip, const PlannedEntry& entry, const fs::path& target,
                std::string& errorText) {
  const std::string finalPath = target.string();
  const std::string partPath = finalPath + ".part";
  ::unlink(partPath.c_str());
  // O_EXCL and O_NOFOLLOW: whatever sits at the temporary name is never written through.
  FileDescriptor out(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    errorText = "cannot create " + Quoted(partPath);
    return false;
  }
  auto fail = [&](std::string text) {
    errorText = std::move(text);
    ::unlink(partPath.c_str());
    return false;
  };
  zip.clear();
  Poco::Zip::ZipInputStream in(zip, *entry.header, true);
  std::vector<char> buffer(kCopyChunk);
  uint64_t written = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<uint64_t>(in.gcount());
    if (got == 0) break;
    if (got > entry.size - written) {
      return fail("entry " + Quoted(entry.name) + " holds more than the " + std::to_string(entry.size) +
                  " bytes it declares");
    }
    if (!WriteAll(out.get(), buffer.data(), got)) return fail("cannot write " + Quoted(partPath));
    written += got;
  }
  if (in.bad()) return fail("entry " + Quoted(entry.name) + " is damaged");
  if (written != entry.size) {
    return fail("entry " + Quoted(entry.name) + " holds fewer than the " + std::to_string(entry.size) +
                " bytes it declares");
  }
  if (!out.close()) return fail("cannot write " + Quoted(partPath));
  if (::rename(partPath.c_str(), finalPath.c_str()) != 0) return fail("cannot create " + Quoted(finalPath));
  return true;
}

}  // namespace

std::string UnpackFolderOf(const std::string& zipPath) {
  const std::size_t slash = zipPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = zipPath.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) return zipPath;
  return zipPath.substr(0, dot);
}

namespace {

// The ZIP reader takes the length that a ZIP64 end-of-central-directory record states for itself on trust and
// allocates that much before it reads the record, so a damaged or hostile package could ask for any amount of
// memory. Every such record must fit in what is left of the file; the package is refused otherwise.
bool Zip64RecordsFit(std::istream& zip, std::string& errorText) {
  constexpr char kSignature[] = {'P', 'K', 6, 6};
  constexpr std::size_t kHeader = 12;  // the signature and the 8-byte length that follows it
  zip.seekg(0, std::ios::end);
  const auto fileSize = static_cast<uint64_t>(zip.tellg());
  zip.seekg(0);
  std::vector<char> buffer(kCopyChunk + kHeader);
  std::size_t carried = 0;  // bytes kept from the previous piece, so a header across two pieces is seen
  uint64_t start = 0;       // file offset of buffer[0]
  while (zip) {
    zip.read(buffer.data() + carried, static_cast<std::streamsize>(buffer.size() - carried));
    const std::size_t held = carried + static_cast<std::size_t>(zip.gcount());
    const bool last = held < buffer.size();
    for (std::size_t i = 0; i + kHeader <= held || (last && i + 4 <= held); ++i) {
      if (std::memcmp(buffer.data() + i, kSignature, 4) != 0) continue;
      uint64_t length = 0;
      if (i + kHeader <= held) {
        for (int b = 7; b >= 0; --b) length = (length << 8) | static_cast<unsigned char>(buffer[i + 4 + b]);
      }
      if (i + kHeader > held || length > fileSize - (start + i + kHeader)) {
        errorText = "the package is not a readable ZIP archive: a ZIP64 end record is longer than the file";
        return false;
      }
    }
    if (last) break;
    carried = kHeader - 1;
    std::memmove(buffer.data(), buffer.data() + held - carried, carried);
    start += held - carried;
  }
  zip.clear();
  zip.seekg(0);
  return true;
}

}  // namespace

bool UnpackZip(const std::string& zipPath, const std::string& targetFolder, const UnpackLimits& limits,
               std::string& errorText) {
  std::ifstream zip(zipPath, std::ios::binary);
  if (!zip) {
    errorText = "cannot open the package " + Quoted(zipPath);
    return false;
  }
  if (!Zip64RecordsFit(zip, errorText)) return false;
  try {
    ZipArchive archive(zip);
    std::vector<PlannedEntry> plan;
    if (!PlanEntries(archive, limits, plan, errorText)) return false;
    if (!CreateFolderTree(targetFolder, FolderAccess::kPrivate)) {
      errorText = "cannot create the folder " + Quoted(targetFolder);
      return false;
    }
    const fs::path root(targetFolder);
    for (const PlannedEntry& entry : plan) {
      const std::size_t folders = entry.directory ? entry.components.size() : entry.components.size() - 1;
      if (!MakeFolders(root, entry, folders, errorText)) return false;
      if (entry.directory) continue;
      fs::path target = root;
      for (const std::string& component : entry.components) target /= component;
      if (!WriteEntry(zip, entry, target, errorText)) return false;
    }
  } catch (const Poco::Exception& e) {
    errorText = "the package is not a readable ZIP archive: " + e.displayText();
    return false;
  } catch (const std::exception& e) {
    errorText = std::string("unpacking failed: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace kelda
