/*
 * Tests two code-to-text tables and the builder of user messages that sits on them. CurlErrorText
 * and OwnCodeText each cover their own range of codes and give an empty text for any other code.
 * ErrorMessageMaker turns a request kind, a result code and an error text into the text a user
 * sees. Along the way it may call a renewal callback, and it sends a log line through an
 * ErrorReporter when asked.
 */
#include "service/result_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "service/error_message.h"

namespace kelda {
namespace {

TEST(ResultCodes, TextsOfBothTables) {
  // The empty rows mark the edges of the curl table: 0, 89 and -1 lie outside it. 2567 is known
  // only to the own table, so the two ranges are checked not to overlap.
  const std::pair<int, std::string> curlCases[] = {
      {22, "服务器返回 >= 400 的错误"},
      {28, "操作超时。 已达到根据相应情况指定的超时时间"},
      {16, "unkown"},
      {27, " 内存分配请求失败"},  // the leading blank is part of the text
      {88, "块回调报告错误"},
      {0, ""},
      {89, ""},
      {-1, ""},
      {2567, ""},
  };
  for (const auto& [code, text] : curlCases) EXPECT_EQ(CurlErrorText(code), text) << code;

  // 2560 and 2574 sit just outside the own range of 2561 to 2573, and 22 is a curl code that this
  // table does not know.
  const std::pair<int, std::string> ownCases[] = {
      {2561, "用户名不正确（用户名不能为空）"},
      {2567, "解析JSON内容失败"},
      {2573, "其他异常"},
      {2560, ""},
      {2574, ""},
      {0, ""},
      {22, ""},
  };
  for (const auto& [code, text] : ownCases) EXPECT_EQ(OwnCodeText(code), text) << code;
}

// Sweeping both ranges whole catches a gap in either table that the sampled rows above would miss.
TEST(ResultCodes, EveryCurlCodeHasAText) {
  for (int code = 1; code <= 88; ++code) EXPECT_FALSE(CurlErrorText(code).empty()) << code;
  for (int code = 2561; code <= 2573; ++code) EXPECT_FALSE(OwnCodeText(code).empty()) << code;
}

class RecordingReporter : public ErrorReporter {
 public:
  void ReportErrorLog(const std::string& text, int code) override { lines.emplace_back(text, code); }
  std::vector<std::pair<std::string, int>> lines;
};

TEST(MakeErrorMessage, ChoosesUserTextAndReportLine) {
  struct Case {
    const char* name;
    int kind;
    int code;
    bool report;
    bool renewSucceeds;
    std::string userText;
    int renewals;
    std::vector<std::pair<std::string, int>> lines;
  };
  // The kind selects which function name prefixes the reported line, with its own spacing around
  // ERR. Kind 2 with code 10 swaps in a fixed user text but still reports the caller's error text.
  // In the rows for code 11421, the user text depends on whether renewal succeeded.
  const Case cases[] = {
      {"empty search still reported",
       2,
       10,
       true,
       true,
       "检索结果为空!",
       0,
       {{"Pub_PatsAbsInfoByBlob failed, ERR: boom", 10}}},
      {"expired token renewed, nothing reported",
       1,
       11421,
       false,
       true,
       "失效Token已更新成功，请重新操作！",
       1,
       {}},
      {"expired token, renewal fails", 3, 11421, false, false, "失效Token更新失败！", 1, {}},
      {"other code shows the error text",
       4,
       22,
       true,
       true,
       "boom",
       0,
       {{"Pub_DownPatsAbsInfo failed,ERR:boom", 22}}},
      {"kind 1 prefix", 1, 7, true, true, "boom", 0, {{"Pub_DownFilePdfByPubNumber failed, ERR: boom", 7}}},
      {"kind 3 prefix",
       3,
       500,
       true,
       true,
       "boom",
       0,
       {{"Pub_GetPatInfoByPubNumbers failed, ERR: boom", 500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    int renewals = 0;
    // The callback counts its calls and answers with the case's renewSucceeds, so each case checks
    // both whether renewal ran and which text follows.
    ErrorMessageMaker maker(
        [&] {
          ++renewals;
          return c.renewSucceeds;
        },
        reporter);
    EXPECT_EQ(maker.MakeErrorMessage(c.kind, c.code, "boom", c.report), c.userText);
    EXPECT_EQ(renewals, c.renewals);
    EXPECT_EQ(reporter.lines, c.lines);
  }
}

}  // namespace
}  // namespace kelda
