#pragma once

#include <array>
#include <string_view>

namespace kelda {

// The six content types a task can fetch: the one table every layer reads, from the task database's status
// columns up to the page's labels and the command line's names. Storage owns it because it is the lowest
// layer that needs a type's facts (its status column); the layers above add no facts of their own.
struct ContentType {
  // Its bit in a task's byteCheck, in the user's default content setting and in partial re-downloads.
  int bit;
  // Set in byteCheck once every selected document of the task has this type finished.
  int doneBit;
  // The name under which its counts are kept and shown ("abs" ... "fam").
  const char* key;
  // Its per-document status column in the task database.
  const char* column;
  // Its place among the account's per-kind quotas (BIB, PDF, XML, PRS, CIT, FAM, ...).
  int quotaKind;
  // What the page calls it.
  const char* label;
  // Its name in the engine's quota and failure messages.
  const char* messageName;
  // The fields a record request asks the open API for: the record itself, or for XML the paths of its parts;
  // empty for PDF, whose file is asked for by number.
  const char* recordFields;
};

inline constexpr int kContentAbs = 0x01;
inline constexpr int kContentPdf = 0x02;
inline constexpr int kContentXml = 0x04;
inline constexpr int kContentPrs = 0x08;
inline constexpr int kContentCit = 0x10;
inline constexpr int kContentFam = 0x20;
inline constexpr int kContentBits = 0x3F;

constexpr int DoneBit(int contentBit) {
  return contentBit << 16;
}

// In the order the statistics walk them and the page shows them.
inline constexpr std::array<ContentType, 6> kContentTypes = {{
    {kContentAbs, DoneBit(kContentAbs), "abs", "bok_abs", 0, "著录项目", "著录项", "Basic"},
    {kContentPdf, DoneBit(kContentPdf), "pdf", "bok_pdf", 1, "PDF 全文", "全文PDF", ""},
    {kContentXml, DoneBit(kContentXml), "xml", "bok_xml", 2, "XML 全文", "全文代码化",
     "ClaimsPath,InstrPath,InstrTif"},
    {kContentPrs, DoneBit(kContentPrs), "prs", "bok_prs", 3, "法律状态", "法律状态信息", "Legal"},
    {kContentCit, DoneBit(kContentCit), "cit", "bok_cit", 4, "引证", "引证信息", "CitePubNo"},
    {kContentFam, DoneBit(kContentFam), "fam", "bok_fam", 5, "同族", "同族信息", "Family"},
}};

// The row of one content bit, or nullptr for any other value (several bits at once included).
constexpr const ContentType* ContentTypeOfBit(int bit) {
  for (const auto& type : kContentTypes)
    if (type.bit == bit) return &type;
  return nullptr;
}

// The row of a key ("abs" ... "fam"), or nullptr.
constexpr const ContentType* ContentTypeOfKey(std::string_view key) {
  for (const auto& type : kContentTypes)
    if (key == type.key) return &type;
  return nullptr;
}

}  // namespace kelda
