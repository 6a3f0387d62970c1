/*
 * Maps a failed download-engine call to the text shown to the user: an empty-search code and an
 * expired-token code get fixed texts, and any other code passes errText through. When asked, it
 * also sends errText to the error reporter, prefixed by the call kind.
 */
#include "service/error_message.h"

#include "service/result_codes.h"

namespace kelda {

namespace {

// Only kinds 1 to 4 have a prefix; any other kind reports errText with an empty prefix.
const char* reportPrefix(int kind) {
  switch (kind) {
    case 1:
      return "Pub_DownFilePdfByPubNumber failed, ERR: ";
    case 2:
      return "Pub_PatsAbsInfoByBlob failed, ERR: ";
    case 3:
      return "Pub_GetPatInfoByPubNumbers failed, ERR: ";
    case 4:
      return "Pub_DownPatsAbsInfo failed,ERR:";
    default:
      return "";
  }
}

}  // namespace

ErrorMessageMaker::ErrorMessageMaker(RenewToken renewToken, ErrorReporter& reporter)
    : m_renewToken(std::move(renewToken)), m_reporter(reporter) {}

std::string ErrorMessageMaker::MakeErrorMessage(int kind, int code, const std::string& errText,
                                                bool report) const {
  std::string userText;
  if (code == kStatusEmptySearch) {
    userText = "检索结果为空!";
  } else if (code == kStatusTokenExpired) {
    // An empty renewal function counts as a failed renewal, so the failure text is chosen without
    // calling anything.
    bool renewed = m_renewToken && m_renewToken();
    userText = renewed ? "失效Token已更新成功，请重新操作！" : "失效Token更新失败！";
  } else {
    userText = errText;
  }
  // The report always carries the raw errText, even when the user sees one of the fixed texts.
  if (report) m_reporter.ReportErrorLog(reportPrefix(kind) + errText, code);
  return userText;
}

}  // namespace kelda
