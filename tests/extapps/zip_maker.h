#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace kelda::test {

// One entry of an archive a test builds. `declaredSize` overwrites the uncompressed size in both headers
// after writing, so an entry can lie about what it inflates to.
struct ZipEntry {
  std::string name;
  std::string data;
  bool symlink = false;
  bool deflate = true;
  std::optional<int64_t> declaredSize = std::nullopt;
};

// Python's zipfile writes the archive: it keeps names as given, "../" and a leading "/" included, which is
// exactly what a hostile package would hold.
inline constexpr const char* kZipMakerScript = R"PY(
import json, struct, sys, zipfile
path = sys.argv[1]
entries = json.load(sys.stdin)
with zipfile.ZipFile(path, "w") as archive:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if e["deflate"] else zipfile.ZIP_STORED
        if e["symlink"]:
            info.create_system = 3
            info.external_attr = 0o120777 << 16
        archive.writestr(info, e["data"])
data = bytearray(open(path, "rb").read())
with zipfile.ZipFile(path) as archive:
    infos = {i.filename: i for i in archive.infolist()}
    central = archive.start_dir
for e in entries:
    if e.get("declared") is None:
        continue
    local = infos[e["name"]].header_offset
    struct.pack_into("<I", data, local + 22, e["declared"])
    at = central
    while data[at:at + 4] == b"PK\x01\x02":
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        if data[at + 46:at + 46 + name_len].decode() == e["name"]:
            struct.pack_into("<I", data, at + 24, e["declared"])
        at += 46 + name_len + extra_len + comment_len
open(path, "wb").write(bytes(data))
)PY";

inline void MakeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  Poco::JSON::Array list;
  for (const ZipEntry& entry : entries) {
    Poco::JSON::Object item;
    item.set("name", entry.name);
    item.set("data", entry.data);
    item.set("symlink", entry.symlink);
    item.set("deflate", entry.deflate);
    if (entry.declaredSize) item.set("declared", *entry.declaredSize);
    list.add(item);
  }
  std::ostringstream json;
  list.stringify(json);
  std::filesystem::create_directories(path.parent_path());
  ProcessResult made = runProcess({"python3", "-c", kZipMakerScript, path.string()}, json.str());
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

}  // namespace kelda::test
