/*
 * Checks the text helpers: ReplaceAll, UTF-8 and GBK conversion in both directions, the local-time
 * formatters, and the KELDA_DEBUG switch of DebugOutput. The conversion tests expect unconvertible
 * or broken input to become placeholders while the text around it survives.
 */
#include "platform/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "platform/debug_output.h"
#include "platform/time_text.h"

namespace kelda {
namespace {

// The search resumes after each inserted text, so "aaaa" with "a"→"aa" becomes eight a's without
// looping. An empty search text leaves the input unchanged.
TEST(ReplaceAll, ContinuesAfterEachInsertedText) {
  struct Case {
    std::string text, what, with, expected;
  };
  const Case cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"aaaa", "a", "aa", "aaaaaaaa"},
      {"a b c", " ", "%20", "a%20b%20c"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"abcabc", "abc", "", ""},
      {"xyz", "q", "r", "xyz"},
      {"和和", "和", "&", "&&"},
  };
  for (const auto& [text, what, with, expected] : cases)
    EXPECT_EQ(ReplaceAll(text, what, with), expected) << text << " / " << what << " / " << with;
}

TEST(Gbk, ChineseTextSurvivesTheRoundTrip) {
  const std::string text = "专利下载 abc 123，申请号：CN2020";
  std::string gbk = Utf8ToGbk(text);
  // "专" is 0xD7 0xA8 in GBK.
  ASSERT_GE(gbk.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(gbk[0]), 0xD7);
  EXPECT_EQ(static_cast<unsigned char>(gbk[1]), 0xA8);
  EXPECT_EQ(GbkToUtf8(gbk), text);
  EXPECT_EQ(Utf8ToGbk(""), "");
  EXPECT_EQ(GbkToUtf8(""), "");
}

// UTF-8 to GBK writes "?" for each bad sequence; GBK to UTF-8 writes U+FFFD as its three UTF-8
// bytes.
TEST(Gbk, UnrepresentableAndMalformedInputBecomesPlaceholders) {
  // An emoji has no GBK form; the characters around it still convert.
  EXPECT_EQ(GbkToUtf8(Utf8ToGbk("前😀后")), "前?后");
  // A lone continuation byte and a truncated three-byte sequence followed by "A".
  EXPECT_EQ(Utf8ToGbk("x\x80y"), "x?y");
  EXPECT_EQ(Utf8ToGbk("\xE4\xB8"
                      "A"),
            "?A");
  EXPECT_EQ(Utf8ToGbk("end\xE4"), "end?");
  // A GBK lead byte at the very end has no second byte.
  EXPECT_EQ(GbkToUtf8("ab\xD7"), "ab\xEF\xBF\xBD");
}

TEST(Gbk, LongTextIsConvertedWhole) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "数据";
  // Each of the 10000 characters takes two GBK bytes, giving 20000 bytes, so the whole text is
  // converted.
  EXPECT_EQ(Utf8ToGbk(text).size(), 20000u);
  EXPECT_EQ(GbkToUtf8(Utf8ToGbk(text)), text);
}

TEST(TimeText, FormatsLocalTime) {
  std::tm parts{};
  parts.tm_year = 2024 - 1900;
  parts.tm_mon = 1;
  parts.tm_mday = 9;
  parts.tm_hour = 7;
  parts.tm_min = 5;
  parts.tm_sec = 3;
  // -1 lets mktime decide daylight saving. tm_mon counts from zero, so 1 is February, matching
  // "2024-02-09".
  parts.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&parts));
  EXPECT_EQ(NowText(when), "2024-02-09 07:05:03");
  EXPECT_EQ(NowCompactText(when), "20240209070503");
  EXPECT_EQ(TodayText(when), "20240209");
  // Without an argument the current time is used, so only the shape of the text is checked.
  EXPECT_THAT(NowText(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_THAT(NowCompactText(), ::testing::MatchesRegex("[0-9]{14}"));
  EXPECT_THAT(TodayText(), ::testing::MatchesRegex("[0-9]{8}"));
}

TEST(DebugOutput, WritesOnlyWhenSwitchedOn) {
  struct Case {
    const char* flag;  // nullptr: unset
    std::string expected;
  };
  // Only the exact value "1" turns output on; "0", "yes" and an unset variable stay silent. The
  // written message gains a newline.
  const Case cases[] = {{nullptr, ""}, {"0", ""}, {"yes", ""}, {"1", "Before cefHandler.Initialize\n"}};
  for (const auto& [flag, expected] : cases) {
    if (flag)
      setenv("KELDA_DEBUG", flag, 1);
    else
      unsetenv("KELDA_DEBUG");
    ::testing::internal::CaptureStderr();
    DebugOutput("Before cefHandler.Initialize");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected) << (flag ? flag : "unset");
  }
  // Unset afterwards so later tests in the process run with debug output off.
  unsetenv("KELDA_DEBUG");
}

}  // namespace
}  // namespace kelda
