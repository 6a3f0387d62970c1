#include "platform/file_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;

std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

// A replaced file's temporary carries the one suffix the clean-up looks for, and none is left once written.
TEST(FileWriteTest, ReplacingLeavesOnlyTheFileAndItsTemporaryEndsInTheSuffix) {
  test::Sandbox box;
  const std::string path = box.path("a.XML").string();
  ASSERT_TRUE(WriteFileReplacing(path, "one"));
  ASSERT_TRUE(WriteFileReplacing(path, "two"));
  EXPECT_EQ(test::readFile(path), "two");
  EXPECT_EQ(FilesBelow(box.root()), (std::set<std::string>{"a.XML"}));
  // A folder in the file's place makes the write fail before the rename; nothing stays behind.
  fs::create_directories(box.path("b.XML"));
  EXPECT_FALSE(WriteFileReplacing(box.path("b.XML").string(), "x"));
  EXPECT_EQ(FilesBelow(box.root()), (std::set<std::string>{"a.XML"}));
}

// Only files with the suffix go, only inside the tree given, and never through a symbolic link.
TEST(FileWriteTest, TemporaryFilesAreRemovedInsideTheGivenTreeOnly) {
  test::Sandbox box;
  const fs::path task = box.path("task");
  const fs::path outside = box.path("outside");
  const std::string suffix = kTemporarySuffix;
  for (const std::string& name :
       {std::string("t.pt"), "t.pt.Ab12Cd" + suffix, std::string("PDF/db/1/x.PDF"),
        std::string("PDF/db/1/x.PDF.part"), "PDF/db/1/x.PDF.part.etag.Zx81Qa" + suffix,
        "XML/db/2/y.XML.Qq12Ww" + suffix, "PDF/db/1/kept" + suffix + ".txt"})
    test::writeFile(task / name, "x");
  test::writeFile(outside / ("far" + suffix), "x");
  fs::create_directory_symlink(outside, task / "PDF" / "link");
  fs::create_symlink(outside / ("far" + suffix), task / "PDF" / ("alias" + suffix));

  EXPECT_EQ(RemoveTemporaryFiles(task.string(), FolderWalk::kTopOnly), 1);
  EXPECT_TRUE(fs::exists(task / ("PDF/db/1/x.PDF.part.etag.Zx81Qa" + suffix))) << "the top only";
  EXPECT_EQ(RemoveTemporaryFiles((task / "PDF").string(), FolderWalk::kWholeTree), 1);
  EXPECT_EQ(RemoveTemporaryFiles((task / "XML").string(), FolderWalk::kWholeTree), 1);
  EXPECT_EQ(RemoveTemporaryFiles((task / "PDF" / "link").string(), FolderWalk::kWholeTree), 0);
  EXPECT_EQ(RemoveTemporaryFiles((task / "none").string(), FolderWalk::kWholeTree), 0);

  fs::remove(task / "PDF" / "link");
  fs::remove(task / "PDF" / ("alias" + suffix));
  EXPECT_EQ(FilesBelow(task), (std::set<std::string>{"t.pt", "PDF/db/1/x.PDF", "PDF/db/1/x.PDF.part",
                                                     "PDF/db/1/kept" + suffix + ".txt"}));
  EXPECT_TRUE(fs::exists(outside / ("far" + suffix))) << "a link is not followed";
}

}  // namespace
}  // namespace kelda
