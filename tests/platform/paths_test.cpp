/*
 * Checks the path helpers: NormalizePath's separator cleanup, the split into folder and file name,
 * ExeLocation built from a given path or from the running process, CreateFolderTree with its
 * private and shared variants, and DeleteFile. The pure-text helpers are driven by tables of input
 * and expected output. Each filesystem test works inside a fresh test::Sandbox, so everything it
 * creates stays under that sandbox's folderText() prefix. The umask test sets the process-wide
 * umask to zero and restores it before checking modes.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_modes.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

// Backslashes become "/" and runs of separators collapse. A leading network "//" prefix is kept,
// and so is the text after a recognised http, https, file or ftp scheme. "htt:" and a scheme in
// mid-path are not recognised, so they are collapsed like any other path.
TEST(NormalizePath, CleansSeparatorsButLeavesUrlsAndNetworkPaths) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "a"},
      {"C:\\KeldaDownload\\task\\", "C:/KeldaDownload/task/"},
      {"/home//user///x", "/home/user/x"},
      {"a\\\\b", "a/b"},
      {"a\\/b", "a/b"},
      {"/tmp/x/", "/tmp/x/"},
      {"//server//share", "//server//share"},
      {"\\\\server\\share", "//server/share"},
      {"http://host//a", "http://host//a"},
      {"https://host//a", "https://host//a"},
      {"https:\\\\host\\a", "https://host/a"},
      {"file:///tmp//x", "file:///tmp//x"},
      {"ftp://host//x", "ftp://host//x"},
      {"htt://host//x", "htt:/host/x"},
      {"/data/http://x", "/data/http:/x"},
  };
  // The input is streamed into the failure message so a failing row names itself.
  for (const auto& [input, expected] : cases) EXPECT_EQ(NormalizePath(input), expected) << input;
}

// The folder keeps its trailing separator and the file name is what follows it, so
// "/tmp//a//b.txt" gives "/tmp/a/" and "b.txt". A path ending in a separator has an empty file
// name, and a path with no separator has an empty folder.
TEST(PathParts, SplitAtTheLastSeparator) {
  struct Case {
    std::string path;
    std::string folder;
    std::string fileName;
  };
  const Case cases[] = {
      {"/usr/bin/kelda", "/usr/bin/", "kelda"},
      {"/usr/bin/", "/usr/bin/", ""},
      {"kelda", "", "kelda"},
      {"", "", ""},
      {"/kelda", "/", "kelda"},
      {"D:\\KeldaDownload\\a.pdf", "D:/KeldaDownload/", "a.pdf"},
      {"/tmp//a//b.txt", "/tmp/a/", "b.txt"},
      {"dir/file.tar.gz", "dir/", "file.tar.gz"},
      {"http://host/files/x.zip", "http://host/files/", "x.zip"},
  };
  for (const auto& [path, folder, fileName] : cases) {
    EXPECT_EQ(FolderOfPath(path), folder) << path;
    EXPECT_EQ(FileNameOfPath(path), fileName) << path;
  }
}

// The given path is normalized before it is split, so exePath() equals folder() + fileName() with
// single slashes.
TEST(ExeLocation, StartedThroughDoubledSlashesGivesSingleSlashes) {
  ExeLocation location("/opt//kelda//bin/kelda");
  EXPECT_EQ(location.folder(), "/opt/kelda/bin/");
  EXPECT_EQ(location.fileName(), "kelda");
  EXPECT_EQ(location.exePath(), "/opt/kelda/bin/kelda");
}

// The default constructor must resolve the running binary, compared here with the canonical target
// of /proc/self/exe, and the free functions GetExeFolder and GetExeFileName must agree with it.
TEST(ExeLocation, NamesTheRunningTestBinary) {
  ExeLocation location;
  auto canonical = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(location.exePath(), canonical.string());
  EXPECT_EQ(location.folder(), canonical.parent_path().string() + "/");
  EXPECT_EQ(location.fileName(), canonical.filename().string());
  EXPECT_EQ(GetExeFolder(), location.folder());
  EXPECT_EQ(GetExeFileName(), location.fileName());
}

TEST(CreateFolderTree, CreatesMissingLevelsAndAcceptsExistingOnes) {
  test::Sandbox sandbox;
  std::string deep = sandbox.folderText() + "one/two/three/";
  EXPECT_TRUE(CreateFolderTree(deep));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("one/two/three")));
  EXPECT_TRUE(CreateFolderTree(deep)) << "an existing folder counts as success";
  // The same path without a trailing slash is accepted as well.
  EXPECT_TRUE(CreateFolderTree(sandbox.folderText() + "one/two/three"));
}

// A regular file at the target level or above it makes creation fail, and so does an empty path.
TEST(CreateFolderTree, FailsWhereAFileStandsInTheWay) {
  test::Sandbox sandbox;
  test::writeFile(sandbox.path("blocker"), "x");
  EXPECT_FALSE(CreateFolderTree(sandbox.folderText() + "blocker"));
  EXPECT_FALSE(CreateFolderTree(sandbox.folderText() + "blocker/below/"));
  EXPECT_FALSE(CreateFolderTree(""));
}

// Both threads may find a level missing and race to create it; a level the other thread made in
// between must still count as success for both.
TEST(CreateFolderTree, TwoThreadsCreatingTheSameTreeBothSucceed) {
  test::Sandbox sandbox;
  // Repeated so the threads have a real chance to race on the same mkdir.
  for (int round = 0; round < 50; ++round) {
    // A new round prefix each iteration, so every round starts with none of its levels existing.
    std::string deep = sandbox.folderText() + "r" + std::to_string(round) + "/a/b/c/d";
    bool first = false;
    bool second = false;
    // Captures by reference; second is read only after join, which orders the thread's write
    // before the read.
    std::thread other([&] { second = CreateFolderTree(deep); });
    first = CreateFolderTree(deep);
    other.join();
    EXPECT_TRUE(first && second) << deep;
  }
}

// The data root's folders are the user's alone; the folders a user chooses follow the umask.
TEST(CreateFolderTree, PrivateFoldersAndFilesWhateverTheUmask) {
  test::Sandbox sandbox;
  // With umask 0, kShared folders come out at the full 0777, so any 0700 or 0600 below must have
  // been set by the helpers themselves.
  const mode_t saved = ::umask(0);
  EXPECT_TRUE(CreateFolderTree(sandbox.folderText() + "shared/below", FolderAccess::kShared));
  EXPECT_TRUE(CreateFolderTree(sandbox.folderText() + "private/below", FolderAccess::kPrivate));
  // "old" already exists when CreatePrivateFolder runs, and it is expected at 0700 below, so the
  // mode is applied to an existing folder too.
  std::filesystem::create_directory(sandbox.path("old"));
  EXPECT_TRUE(CreatePrivateFolder(sandbox.folderText() + "old"));
  EXPECT_TRUE(CreatePrivateFolder(sandbox.folderText() + "new/root/"));
  EXPECT_TRUE(CreatePrivateFile(sandbox.folderText() + "new/root/file"));
  // Content is written between the two calls, and the final read shows the second
  // CreatePrivateFile left it intact.
  test::writeFile(sandbox.path("new/root/file"), "kept");
  EXPECT_TRUE(CreatePrivateFile(sandbox.folderText() + "new/root/file")) << "an existing file counts";
  // Fails because the parent folder "missing" does not exist; CreatePrivateFile does not create
  // it.
  EXPECT_FALSE(CreatePrivateFile(sandbox.folderText() + "missing/file"));
  ::umask(saved);

  // Expected permission bits for each path relative to the sandbox.
  const std::pair<const char*, unsigned> cases[] = {
      {"shared", 0777}, {"shared/below", 0777}, {"private", 0700},  {"private/below", 0700},
      {"old", 0700},    {"new", 0700},          {"new/root", 0700}, {"new/root/file", 0600},
  };
  for (const auto& [name, mode] : cases) EXPECT_EQ(test::modeOf(sandbox.path(name)), mode) << name;
  EXPECT_EQ(test::readFile(sandbox.path("new/root/file")), "kept");
}

TEST(DeleteFile, RemovesAFileAndReportsAMissingOne) {
  test::Sandbox sandbox;
  test::writeFile(sandbox.path("a.txt"), "x");
  EXPECT_TRUE(DeleteFile(sandbox.folderText() + "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("a.txt")));
  // Deleting the now-missing file reports false.
  EXPECT_FALSE(DeleteFile(sandbox.folderText() + "a.txt"));
}

}  // namespace
}  // namespace kelda
