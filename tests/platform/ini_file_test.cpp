/*
 * Tests the INI reader. Section and key are lowercased and joined as "section.key", with blanks
 * trimmed. Comment lines and lines without = are skipped, and a later value replaces an earlier
 * one. A missing file gives nullopt rather than an empty map.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/sandbox.h"

namespace kelda {
namespace {

// The reader serves both the program's own settings file and the page's; each case is one INI text and every
// value it must give.
TEST(IniFile, TextsGiveTheirValuesBySectionAndKey) {
  struct Case {
    const char* name;
    const char* text;
    IniValues values;
  };
  const Case cases[] = {
      {"sections and keys",
       "[MainInfo]\nhomePage=h\n[update]\nversion=1.2\n",
       {{"maininfo.homepage", "h"}, {"update.version", "1.2"}}},
      {"blanks around names and values",
       "  [ service ]  \r\n  open_api =  http://x/ \r\n",
       {{"service.open_api", "http://x/"}}},
      {"comments and lines without =", "; a\n# b\n[s]\n;k=1\njunk\nk=2\n", {{"s.k", "2"}}},
      {"a key before any section", "k=v\n[s]\nk=w\n", {{".k", "v"}, {"s.k", "w"}}},
      {"the last value wins", "[s]\nk=1\n[S]\nK=2\n", {{"s.k", "2"}}},
      {"= inside a value and empty values",
       "[s]\nurl=http://h/?a=b\nempty=\n",
       {{"s.url", "http://h/?a=b"}, {"s.empty", ""}}},
      {"a header without its bracket", "[s\nk=v\n", {{"s.k", "v"}}},
      {"texts of any bytes stay as they are", "[s]\nname=专利格式化\n", {{"s.name", "专利格式化"}}},
      {"nothing", "", {}},
  };
  // Each text is read from a stream, so the file layer plays no part here.
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ParseIni(in), c.values) << c.name;
  }
}

TEST(IniFile, AFileIsReadAndAMissingOneGivesNothing) {
  test::Sandbox box;
  test::writeFile(box.path("a.ini"), "[s]\nk=v\n");
  EXPECT_EQ(ReadIniFile(box.path("a.ini").string()), (IniValues{{"s.k", "v"}}));
  EXPECT_EQ(ReadIniFile(box.path("missing.ini").string()), std::nullopt);
}

}  // namespace
}  // namespace kelda
