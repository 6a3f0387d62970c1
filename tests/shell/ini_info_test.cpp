/*
 * Tests BuildIniInfo, which reads kdconfig.ini from a folder and returns indented JSON with eleven
 * text members. Ten of them come from the maininfo and update sections in a fixed order, and the
 * last, openQuorv, is the second argument. A missing file or key yields empty texts, and the file
 * is read again on each call.
 */
#include "shell/ini_info.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace kelda {
namespace {

// The order in which the members must appear in the JSON text. openQuorv comes last and is taken
// from the argument, not from the file.
const std::vector<std::string> kMemberOrder = {"homePage",      "dbRange",      "kdDownToolAPI", "kdExAppUrl",
                                               "kdUserInfoUrl", "kdRegUserUrl", "kdPassFindUrl", "kdExAppDir",
                                               "formatTool",    "version",      "openQuorv"};

const char* kFullIni =
    "[maininfo]\n"
    "homePage=file:///opt/kelda/Skin/MRQ/index.html\n"
    "dbRange=FMZL,SYXX\n"
    "kdDownToolAPI=http://127.0.0.1:7630/api-beta\n"
    "kdExAppUrl=http://127.0.0.1:7630/files/apps/\n"
    "kdUserInfoUrl=http://u/\n"
    "kdRegUserUrl=http://r/\n"
    "kdPassFindUrl=http://p/\n"
    "kdExAppDir=apps\n"
    "formatTool=专利格式化\n"
    "[update]\n"
    "version=1.2.3\n";

// Member names in the order they appear in the JSON text, and their values.
std::vector<std::pair<std::string, std::string>> membersOf(const std::string& json) {
  // The parsed object's names need not come back in text order. Sorting by the position of each
  // quoted name recovers the order in which they were written.
  Poco::JSON::Parser parser;
  auto object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& name : object->getNames()) members.emplace_back(name, object->getValue<std::string>(name));
  std::sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
    return json.find('"' + a.first + '"') < json.find('"' + b.first + '"');
  });
  return members;
}

class IniInfo : public ::testing::Test {
 protected:
  void writeIni(const std::string& text) { test::writeFile(m_sandbox.path("kdconfig.ini"), text); }
  std::string build() { return BuildIniInfo(m_sandbox.folderText(), "https://open.example.invalid/"); }

  test::Sandbox m_sandbox;
};

TEST_F(IniInfo, MembersInOrderWithTheirValues) {
  writeIni(kFullIni);
  std::string json = build();
  auto members = membersOf(json);
  ASSERT_EQ(members.size(), kMemberOrder.size());
  for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i].first, kMemberOrder[i]);
  EXPECT_EQ(members[0].second, "file:///opt/kelda/Skin/MRQ/index.html");
  EXPECT_EQ(members[2].second, "http://127.0.0.1:7630/api-beta");
  EXPECT_EQ(members[8].second, "专利格式化");
  EXPECT_EQ(members[9].second, "1.2.3");
  EXPECT_EQ(members[10].second, "https://open.example.invalid/");
  // A newline followed by three spaces and a quote shows that members are indented by three.
  EXPECT_NE(json.find("\n   \""), std::string::npos) << "indented by 3:\n" << json;
}

TEST_F(IniInfo, ExtraSectionsAndKeysAreIgnored) {
  writeIni(kFullIni);
  std::string plain = build();
  // A homePage before maininfo, a version under another section, an extra key and a second
  // maininfo section with an unknown key must all leave the output unchanged.
  writeIni(std::string("[first]\nhomePage=wrong\n") + kFullIni +
           "extra=1\n[more]\nversion=9\n[maininfo]\nnew=x\n");
  EXPECT_EQ(build(), plain);
}

TEST_F(IniInfo, MissingFileOrKeyGivesEmptyTexts) {
  // With no file written yet, every file-backed member is empty and only openQuorv carries a
  // value.
  auto members = membersOf(build());
  ASSERT_EQ(members.size(), kMemberOrder.size());
  for (size_t i = 0; i + 1 < members.size(); ++i) EXPECT_EQ(members[i].second, "") << members[i].first;
  EXPECT_EQ(members.back().second, "https://open.example.invalid/");

  writeIni("[maininfo]\nhomePage=h\n");
  members = membersOf(build());
  EXPECT_EQ(members[0].second, "h");
  EXPECT_EQ(members[1].second, "");
  EXPECT_EQ(members[9].second, "");
}

// Rewriting the file between calls must change the result, so nothing is kept from the earlier
// read.
TEST_F(IniInfo, ChangesShowAtTheNextCall) {
  writeIni("[update]\nversion=1\n");
  EXPECT_EQ(membersOf(build())[9].second, "1");
  writeIni("[update]\nversion=2\n");
  EXPECT_EQ(membersOf(build())[9].second, "2");
}

TEST_F(IniInfo, FolderWithoutTrailingSlashStillFindsTheFile) {
  writeIni("[update]\nversion=7\n");
  // The root path, which lacks folderText's trailing slash, still locates kdconfig.ini, and an
  // empty second argument is accepted.
  auto members = membersOf(BuildIniInfo(m_sandbox.root().string(), ""));
  EXPECT_EQ(members[9].second, "7");
}

}  // namespace
}  // namespace kelda
