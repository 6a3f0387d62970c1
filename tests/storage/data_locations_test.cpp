/*
 * Tests for DataLocations, which turns a data root, a candidate download folder and a fallback
 * folder into file and folder paths. Plain database paths are only computed, while per-user
 * folders, the default download folder and task save folders are created on disk when asked for.
 * Each test works in its own test::Sandbox. Together the tests check the joined text, which
 * folders exist afterwards, and that refused inputs give an empty string and create nothing.
 */
#include "storage/data_locations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;

// Every path below the sandbox, so a test can show that nothing was created where it must not be.
std::vector<std::string> everythingBelow(const fs::path& root) {
  std::vector<std::string> found;
  // Entries are relative to root and root itself is not listed, so an empty result means the
  // sandbox holds nothing at all.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(entry.path(), root).string());
  // Sorting gives a fixed order, so two listings can be compared directly.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(DataLocationsTest, UserPathsLieInAUserFolderCreatedWithItsParents) {
  test::Sandbox sandbox;
  // folderText already ends in a separator, so appending "data/" gives a root with a trailing
  // slash.
  const std::string root = sandbox.folderText() + "data/";
  DataLocations locations(root, "", "");

  // The fixed database paths are the root plus a file name; the check that root is still absent
  // shows they are built without touching the disk.
  EXPECT_EQ(locations.dataRootFolder(), root);
  EXPECT_EQ(locations.appSettingDbPath(), root + "AppSetting.db");
  EXPECT_EQ(locations.exAppDbPath(), root + "ExAppInfo.db");
  EXPECT_FALSE(fs::exists(root)) << "asking for the settings path creates nothing";

  // Unlike the settings paths, a per-user path creates users/<name> under the root, along with
  // every missing parent including the root itself.
  EXPECT_EQ(locations.downTaskDbPath("anna"), root + "users/anna/DownTask.db");
  EXPECT_EQ(locations.subDownTaskDbPath("anna"), root + "users/anna/SubDownTask.db");
  EXPECT_TRUE(fs::is_directory(root + "users/anna"));

  // The folder comes back when it was removed behind the program's back.
  fs::remove_all(root + "users");
  // userFolder makes the folder on each call, not once per object, so a folder removed since the
  // last call is built again.
  EXPECT_EQ(locations.userFolder("anna"), root + "users/anna");
  EXPECT_TRUE(fs::is_directory(root + "users/anna"));
}

TEST(DataLocationsTest, RootWithoutTrailingSlashStillJoinsCorrectly) {
  test::Sandbox sandbox;
  // The root has no trailing separator here; the joined path must still have exactly one slash
  // before the file name.
  DataLocations locations(sandbox.root().string() + "/data", "", "");
  EXPECT_EQ(locations.appSettingDbPath(), sandbox.folderText() + "data/AppSetting.db");
}

TEST(DataLocationsTest, UserNamesThatWouldLeaveTheUsersFolderGiveNoPath) {
  test::Sandbox sandbox;
  DataLocations locations(sandbox.folderText() + "data/", "", "");
  // The names climb out with either separator, name the users folder itself ("." and empty), are
  // absolute, hold a separator, or hide "/../../" behind an embedded NUL; the explicit length 10
  // keeps the characters after the NUL, which a plain literal would drop.
  const std::string hostile[] = {
      "../x", "..", ".", "", "a/b", "/etc", "a\\..\\..\\x", "..\\x", std::string("a\0/../../x", 10)};
  for (const std::string& user : hostile) {
    SCOPED_TRACE(user);
    // All three lookups must refuse the same names, since the database paths are built from the
    // user folder.
    EXPECT_EQ(locations.userFolder(user), "");
    EXPECT_EQ(locations.downTaskDbPath(user), "");
    EXPECT_EQ(locations.subDownTaskDbPath(user), "");
  }
  // Refusal must come before any folder is made: not even the data root may appear.
  EXPECT_TRUE(everythingBelow(sandbox.root()).empty());
}

TEST(DataLocationsTest, DefaultDownloadFolderFallsBackInOrder) {
  test::Sandbox sandbox;
  // Tests may run as root, where permission bits stop nothing; a path below a regular file can never be made.
  test::writeFile(sandbox.path("file"), "x");
  // usable and fallback can be created; both blocked paths lie below the regular file written
  // above, so creating them must fail.
  const std::string usable = sandbox.folderText() + "Downloads/KeldaDownload/";
  const std::string fallback = sandbox.folderText() + "home/KeldaDownload/";
  const std::string blocked = sandbox.folderText() + "file/KeldaDownload/";
  const std::string blocked2 = sandbox.folderText() + "file/other/";
  struct Case {
    const char* name;
    std::string candidate;
    std::string fallback;
    std::string expected;
  };
  // The candidate wins whenever it can be created; an empty or uncreatable candidate falls back;
  // when the fallback fails too the result is empty.
  const Case cases[] = {
      {"candidate can be created", usable, fallback, usable},
      {"candidate blocked", blocked, fallback, fallback},
      {"candidate unknown", "", fallback, fallback},
      {"both blocked", blocked, blocked2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both creatable folders are removed first, so a folder left by an earlier case cannot make
    // the is_directory check pass.
    fs::remove_all(usable);
    fs::remove_all(fallback);
    DataLocations locations(sandbox.folderText() + "data/", c.candidate, c.fallback);
    EXPECT_EQ(locations.defaultDownloadFolder(), c.expected);
    // A returned folder must already exist; an empty result has nothing to check.
    if (!c.expected.empty()) {
      EXPECT_TRUE(fs::is_directory(c.expected));
    }
  }
}

TEST(DataLocationsTest, TaskSaveFolderRules) {
  test::Sandbox sandbox;
  test::writeFile(sandbox.path("file"), "x");
  // chosen exists as a real folder, while "gone" is never made and "file" is a regular file, so
  // both count as no folder.
  fs::create_directories(sandbox.path("chosen"));
  const std::string downloads = sandbox.folderText() + "dl/";
  const std::string chosen = sandbox.folderText() + "chosen";
  struct Case {
    const char* name;
    std::string downloadFolder;
    std::string folder;
    std::string taskName;
    std::string expected;
  };
  // An existing folder is used as given with a slash ensured; otherwise the result is the default
  // download folder plus the task name and a slash. A name that leaves the download folder or
  // nests below it, or a default folder that cannot be made, gives an empty string.
  const Case cases[] = {
      {"existing folder gets its slash", downloads, chosen, "anna", chosen + "/"},
      {"existing folder keeps its slash", downloads, chosen + "/", "anna", chosen + "/"},
      {"no folder: default plus name", downloads, "", "anna", downloads + "anna/"},
      {"missing folder: default plus name", downloads, sandbox.folderText() + "gone", "anna",
       downloads + "anna/"},
      {"a file is no folder", downloads, sandbox.folderText() + "file", "anna", downloads + "anna/"},
      {"non-ASCII name", downloads, "", "Анна 李", downloads + "Анна 李/"},
      {"no default folder: nothing, not the working directory", sandbox.folderText() + "file/dl/", "", "anna",
       ""},
      {"name climbing out of the download folder", downloads, "", "../x", ""},
      {"name with a separator", downloads, "", "a/b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The download folder goes in as the candidate with no fallback, so an uncreatable candidate
    // leaves no default folder at all.
    DataLocations locations(sandbox.folderText() + "data/", c.downloadFolder, "");
    const std::string result = locations.taskSaveFolder(c.folder, c.taskName);
    EXPECT_EQ(result, c.expected);
    if (!result.empty()) {
      EXPECT_TRUE(fs::is_directory(result));
    }
  }
  // "../x" taken from dl/ would land on the sandbox's own x, so its absence shows the refused name
  // created nothing.
  EXPECT_FALSE(fs::exists(sandbox.path("x")));
}

}  // namespace
}  // namespace kelda
