/*
 * Checks three steps of packaging XML full texts by their exact output strings: the local image
 * folder built from a database code, a date and an application number, the rewriting of image
 * references to a server address, and the merging of separate claims, description and drawings
 * documents into one.
 */
#include "engine/xml_packaging.h"

#include <gtest/gtest.h>

namespace kelda {
namespace {

// Traced from the table: the database code is matched without regard to case or surrounding
// spaces, dots leave the date, and a leading "CN" and spaces leave the application number, so
// "fmzl", "2024.06.12", " 202410001234.5 " gives the same folder as the first row; "WGZL" and an
// empty code give no folder.
TEST(XmlPackagingTest, ImageFolderByDatabase) {
  struct Case {
    const char* db;
    const char* date;
    const char* app;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"FMZL", "2024.06.12", "CN202410001234.5", "XmlData/FM/20240612/202410001234.5"},
      {"fmzl", "2024.06.12", " 202410001234.5 ", "XmlData/FM/20240612/202410001234.5"},
      {"SYXX", "20240612", "CN1", "XmlData/XX/20240612/1"},
      {" FMSQ ", "2024.06.12", "2", "XmlData/SQ/20240612/2"},
      {"WGZL", "2024.06.12", "3", std::nullopt},
      {"", "2024.06.12", "3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageFolder(c.db, c.date, c.app), c.folder) << c.db;
}

// Only the file attribute of an img element is rewritten: the name is upper-cased and placed under
// the base, and "a.TIF" ends as "A.GIF" while "d00001.tif" ends as "D00001.TIF" and "b.png" as
// "B.PNG".
TEST(XmlPackagingTest, ImageReferencesPointAtTheServer) {
  const std::string base = "http://img/XmlData/FM/20240612/1";
  EXPECT_EQ(RewriteImageReferences(R"(<img id="1" file="D00001.TIF"/>)", base),
            R"(<img id="1" file="http://img/XmlData/FM/20240612/1/D00001.GIF"/>)");
  EXPECT_EQ(RewriteImageReferences(R"(<img file="d00001.tif"/>)", base),
            R"(<img file="http://img/XmlData/FM/20240612/1/D00001.TIF"/>)");
  EXPECT_EQ(RewriteImageReferences(R"(<a><img file="a.TIF"/><b/><img file="b.png"/></a>)", base),
            R"(<a><img file="http://img/XmlData/FM/20240612/1/A.GIF"/><b/>)"
            R"(<img file="http://img/XmlData/FM/20240612/1/B.PNG"/></a>)");
  EXPECT_EQ(RewriteImageReferences("<p>no images</p>", base), "<p>no images</p>");
  // An img with no file attribute passes through unchanged.
  EXPECT_EQ(RewriteImageReferences(R"(<img src="x">)", base), R"(<img src="x">)");
}

// The dtd and xsl references gain "../../", and each wanted element is lifted out of its wrapper
// and placed before the closing application-body tag, each set off by newlines.
TEST(XmlPackagingTest, AssemblyMovesDescriptionAndDrawingsIntoTheClaims) {
  const std::string claims =
      R"(<!DOCTYPE cn-patent-document SYSTEM "dtd/cn-patent-document-06-10-27.dtd">)"
      R"(<?xml-stylesheet href="xsl/XSL0117new.xsl"?><application-body><claims/></application-body>)";
  const std::string description = "<x><description>D</description></x>";
  const std::string drawings = "<y><drawings>G</drawings></y>";
  EXPECT_EQ(AssembleFullTextXml(claims, description, drawings),
            R"(<!DOCTYPE cn-patent-document SYSTEM "../../dtd/cn-patent-document-06-10-27.dtd">)"
            R"(<?xml-stylesheet href="../../xsl/XSL0117new.xsl"?><application-body><claims/>)"
            "\n<description>D</description>\n\n<drawings>G</drawings>\n</application-body>");
  // Start tags with attributes, as the service writes them; a longer name that merely begins alike is no
  // match.
  EXPECT_EQ(
      AssembleFullTextXml("<application-body></application-body>",
                          "<descriptions/><description id=\"de1\">D</description>",
                          "<drawings\nid=\"dr1\">G</drawings>"),
      "<application-body>\n<description id=\"de1\">D</description>\n\n<drawings\nid=\"dr1\">G</drawings>\n"
      "</application-body>");
  // Without an application body only the references change.
  EXPECT_EQ(AssembleFullTextXml("dtd/cn-patent-document-06-10-27.dtd <c/>", description, drawings),
            "../../dtd/cn-patent-document-06-10-27.dtd <c/>");
}

}  // namespace
}  // namespace kelda
