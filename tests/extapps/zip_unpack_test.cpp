#include "extapps/zip_unpack.h"

#include <Poco/Checksum.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/sandbox.h"
#include "zip_maker.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using test::MakeZip;
using test::Sandbox;
using test::ZipEntry;

// Every file and folder below `root`, as "path<TAB>size<TAB>crc32" for files and "path/" for folders.
std::set<std::string> TreeListing(const fs::path& root) {
  std::set<std::string> listing;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).generic_string();
    if (item.is_directory()) {
      listing.insert(relative + "/");
      continue;
    }
    const std::string content = test::readFile(item.path());
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(content.data(), static_cast<unsigned>(content.size()));
    listing.insert(relative + "\t" + std::to_string(content.size()) + "\t" + std::to_string(crc.checksum()));
  }
  return listing;
}

// The same listing of an archive as Python's zipfile reads it, folders implied by file paths included.
std::set<std::string> ArchiveListing(const fs::path& archive) {
  const char* script = R"PY(
import sys, zipfile
seen = set()
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        parts = i.filename.rstrip("/").split("/")
        for n in range(1, len(parts) if not i.is_dir() else len(parts) + 1):
            seen.add("/".join(parts[:n]) + "/")
        if not i.is_dir():
            seen.add("%s\t%d\t%d" % (i.filename, i.file_size, i.CRC))
print("\n".join(sorted(seen)))
)PY";
  test::ProcessResult listed = test::runProcess({"python3", "-c", script, archive.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  std::set<std::string> listing;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) listing.insert(line);
  }
  return listing;
}

TEST(UnpackZipTest, RefusesArchivesWithEntriesThatLeaveTheTargetFolder) {
  struct Case {
    const char* what;
    ZipEntry hostile;
  };
  const Case cases[] = {
      {"parent folder", {"../escaped.txt", "out"}},
      {"parent folder after a folder", {"inner/../../escaped.txt", "out"}},
      {"absolute path", {"/tmp/kelda-unpack-escaped.txt", "out"}},
      {"Windows separators", {"..\\escaped.txt", "out"}},
      {"drive letter", {"C:/escaped.txt", "out"}},
      {"symbolic link", {"link", "/etc", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const fs::path zip = box.path("app.zip");
    // The harmless entry comes first: nothing at all may be written when a later entry is hostile.
    MakeZip(zip, {{"app/readme.txt", "fine"}, c.hostile});
    std::string error;
    EXPECT_FALSE(UnpackZip(zip.string(), box.path("target/app").string(), {}, error));
    EXPECT_NE(error.find(c.hostile.name), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(box.path("target/app/app/readme.txt")));
    EXPECT_FALSE(fs::exists(box.path("target/escaped.txt")));
    EXPECT_FALSE(fs::exists(box.path("escaped.txt")));
    EXPECT_FALSE(fs::exists("/tmp/kelda-unpack-escaped.txt"));
  }
}

TEST(UnpackZipTest, DoesNotFollowASymbolicLinkAlreadyInTheTargetFolder) {
  Sandbox box;
  fs::create_directories(box.path("target"));
  fs::create_directories(box.path("elsewhere"));
  fs::create_directory_symlink(box.path("elsewhere"), box.path("target/lib"));
  const fs::path zip = box.path("app.zip");
  MakeZip(zip, {{"lib/planted.txt", "out"}});
  std::string error;
  EXPECT_FALSE(UnpackZip(zip.string(), box.path("target").string(), {}, error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(box.path("elsewhere")));
}

TEST(UnpackZipTest, BoundsTheUnpackedSize) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    uint64_t limit;
    bool unpacks;
    const char* errorPart;
  };
  const std::string block(600, 'k');
  const Case cases[] = {
      {"declared sizes within the limit", {{"a", block}, {"b", block}}, 1200, true, ""},
      {"declared sizes over the limit", {{"a", block}, {"b", block}}, 1199, false, "more than 1199 bytes"},
      // A small declaration over a large deflated body: only counting while inflating catches it.
      {"entry inflates past its declaration",
       {{"bomb", std::string(100000, 'z'), false, true, 100}},
       1000,
       false,
       "more than the 100 bytes"},
      {"stored entry shorter than declared", {{"short", block, false, false, 700}}, 1000, false, "\"short\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const fs::path zip = box.path("app.zip");
    MakeZip(zip, c.entries);
    std::string error;
    EXPECT_EQ(UnpackZip(zip.string(), box.path("target").string(), UnpackLimits{c.limit}, error), c.unpacks)
        << error;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    if (!c.unpacks && fs::exists(box.path("target"))) {
      // Nothing half-written is left under an entry's name.
      for (const auto& item : fs::recursive_directory_iterator(box.path("target"))) {
        EXPECT_TRUE(item.is_directory()) << item.path();
      }
    }
  }
}

TEST(UnpackZipTest, RefusesWhatIsNotAZipArchive) {
  Sandbox box;
  test::writeFile(box.path("app.zip"), std::string(4096, '\x5a'));
  std::string error;
  EXPECT_FALSE(UnpackZip(box.path("app.zip").string(), box.path("target").string(), {}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(UnpackZip(box.path("missing.zip").string(), box.path("target").string(), {}, error));
  EXPECT_NE(error.find("missing.zip"), std::string::npos);
}

// A ZIP64 end record states its own length; the reader would allocate whatever it says before reading it.
// A record that claims more than the file holds (here after a real archive, and cut short) is refused before
// the reader sees it, and the package is left unpacked.
TEST(UnpackZipTest, RefusesAZip64EndRecordLongerThanTheFile) {
  Sandbox box;
  MakeZip(box.path("good.zip"), {{"app/index.html", "<html></html>"}});
  const std::string archive = test::readFile(box.path("good.zip"));
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"huge length", std::string("PK\x06\x06", 4) + std::string("\0\0\0\0\x03\0\x03\0", 8) + "rest"},
      {"length past the end", std::string("PK\x06\x06", 4) + std::string("\x40\0\0\0\0\0\0\0", 8)},
      {"cut inside the length", std::string("PK\x06\x06\x10\0", 6)},
      // The file is read in pieces of 64 KiB; a record whose header spans two of them is still seen.
      {"across two pieces", std::string(65536 + 12 - 5 - archive.size(), '\0') +
                                std::string("PK\x06\x06", 4) + std::string("\0\0\0\0\x03\0\x03\0", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(box.path("app.zip"), archive + c.tail);
    std::string error;
    EXPECT_FALSE(UnpackZip(box.path("app.zip").string(), box.path("target").string(), {}, error));
    EXPECT_NE(error.find("ZIP64"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(box.path("target")));
  }
  // A record that fits in the file is no reason to refuse the package.
  test::writeFile(box.path("app.zip"), archive + std::string("PK\x06\x06", 4) +
                                           std::string("\x08\0\0\0\0\0\0\0", 8) + std::string(8, '\0'));
  std::string fitting;
  UnpackZip(box.path("app.zip").string(), box.path("fits").string(), {}, fitting);
  EXPECT_EQ(fitting.find("ZIP64"), std::string::npos) << fitting;
  // The check reads the whole file: a package without such a record still unpacks.
  std::string error;
  EXPECT_TRUE(UnpackZip(box.path("good.zip").string(), box.path("target").string(), {}, error)) << error;
}

// A JAR is a ZIP archive written by Java's own tools (deflated entries, data descriptors); gettext ships
// this one on every machine the project builds on.
TEST(UnpackZipTest, UnpacksAnArchiveFromADebianPackageIntact) {
  const fs::path archive = "/usr/share/java/gettext.jar";
  ASSERT_TRUE(fs::exists(archive)) << "the gettext package provides " << archive;
  Sandbox box;
  std::string error;
  ASSERT_TRUE(UnpackZip(archive.string(), box.path("target").string(), {}, error)) << error;
  EXPECT_EQ(TreeListing(box.path("target")), ArchiveListing(archive));
  // An app's files are the user's alone, like everything else in the data root.
  const auto openToOthers = [](const fs::path& path) {
    return (fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all)) !=
           fs::perms::none;
  };
  int wider = openToOthers(box.path("target")) ? 1 : 0;
  for (const auto& item : fs::recursive_directory_iterator(box.path("target")))
    wider += openToOthers(item.path());
  EXPECT_EQ(wider, 0) << "files or folders open to other users";
}

TEST(UnpackZipTest, UnpacksIntoThePackagePathWithoutItsExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/apps/viewer.zip", "/data/apps/viewer"},
      {"/data/apps/viewer.1.2.zip", "/data/apps/viewer.1.2"},
      {"/data/apps.d/viewer", "/data/apps.d/viewer"},
      {"viewer.zip", "viewer"},
  };
  for (const auto& [zip, folder] : cases) EXPECT_EQ(UnpackFolderOf(zip), folder) << zip;
}

}  // namespace
}  // namespace kelda
