#include "engine/status_report.h"

#include "platform/time_text.h"
#include "service/result_codes.h"

namespace kelda {

namespace {

std::string Joined(const std::vector<std::string>& numbers) {
  std::string text;
  for (const auto& number : numbers) {
    if (!text.empty()) text += ",";
    text += number;
  }
  return text;
}

// Results 1-99 are the transport's own (libcurl's codes): the request did not reach the service, or its
// answer was an HTTP error. Everything else is the service's answer.
bool IsTransportFailure(int result) {
  return result > 0 && result < 100;
}

}  // namespace

StatusReporter::StatusReporter(DownloadService& service, const Session& session, QuotaRecord& quotas,
                               ErrorReporter& reporter)
    : m_service(service), m_session(session), m_quotas(quotas), m_reporter(reporter) {}

void StatusReporter::SendTopicStatus(const TaskInfoNew& task, int status, int count) {
  _pubnolistaction_tat report;
  report.iDownType = task.iDownType;
  report.strTaskID = task.strId;
  report.strDownID = task.strDownID;
  report.strTimeStamp = NowText();
  report.iActionMark = status;
  report.iContentCheck = task.iByteCheck;
  report.iHitNum = count;
  report.iAutoCreate = task.bFromSubscribe ? 1 : 0;
  report.base = m_session.downSvcParam();
  std::string err;
  const int result = m_service.Pub_SendExprAndTopicDownStatus(report, err);
  NoteReach(!IsTransportFailure(result));
  if (result != 0) m_reporter.ReportErrorLog("Pub_SendExprAndTopicDownStatus failed,ERR:" + err, result);
}

int StatusReporter::SendPubNoList(const TaskInfoNew& task, int contentBit,
                                  const std::vector<std::string>& requested,
                                  const std::vector<std::string>& delivered, int requestResult,
                                  TransferOutcome* outcome) {
  _pubnolist_tat report;
  report.iDownType = task.iDownType;
  report.strTaskID = task.strId;
  report.strDownID = task.strDownID;
  report.strTimeStamp = NowText();
  report.iRetStat = requestResult;
  report.strQueryPubNums = Joined(requested);
  report.iQueryPubNums = static_cast<int32_t>(requested.size());
  report.strSuccNumbers = Joined(delivered);
  report.iSuccNumbers = static_cast<int32_t>(delivered.size());
  report.iContentCheck = contentBit;
  report.base = m_session.downSvcParam();
  // Sent as from nobody, the report would be refused for good; the caller keeps it for the next sign-in.
  if (report.base.strUserId.empty()) {
    if (outcome) *outcome = {};
    return kErrNotSignedIn;
  }
  std::string err;
  TransferOutcome seen;
  int result = m_service.Pub_SendPubNoList(report, err, &seen);
  if (outcome) *outcome = seen;
  NoteReach(result == 0 || seen.httpStatus == 200);
  // An HTTP 200 whose body was cut or cannot be read still came from a service that took the request:
  // counting the documents again on a second report would be the worse error.
  const bool unreadable = seen.httpStatus == 200 && (seen.code != 0 || result == kErrBadJson);
  if (result != 0) m_reporter.ReportErrorLog("Pub_SendPubNoList failed,ERR:" + err, result);
  if (unreadable) result = 0;
  if (result != 0) return result;
  // Counted only once the service has counted it too, so the local quota never runs ahead of the service's.
  m_quotas.AddDownloaded(contentBit, static_cast<int>(delivered.size()), &task);
  return 0;
}

bool StatusReporter::SendWeekUpdateStatus(const TaskInfoNew& task, int status) {
  _weekupdatedown_tag report;
  report.base = m_session.downSvcParam();
  report.id = task.strId;
  report.name = task.strFileDes;
  report.dtime = NowText();
  report.status = status;
  uint32_t recordCount = 0;
  std::string err;
  const int result = m_service.Pub_SendWeekUpdateDownStatus(report, recordCount, err);
  NoteReach(!IsTransportFailure(result));
  if (result != 0) {
    m_reporter.ReportErrorLog("Pub_SendWeekUpdateDownStatus failed,ERR:" + err, result);
    return false;
  }
  // The engine is the only writer of the package counter; sign-in writes it before any executor runs.
  if (status == 1) m_quotas.AddPackageDownloaded(&task);
  return true;
}

void StatusReporter::SetServiceBack(std::function<void()> back) {
  std::lock_guard lock(m_backMutex);
  m_back = std::move(back);
}

void StatusReporter::NoteReach(bool reached) {
  if (!reached) {
    m_unreachable = true;
    return;
  }
  if (!m_unreachable.exchange(false)) return;
  std::function<void()> back;
  {
    std::lock_guard lock(m_backMutex);
    back = m_back;
  }
  if (back) back();
}

}  // namespace kelda
