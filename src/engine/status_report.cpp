#include "engine/status_report.h"

#include "platform/time_text.h"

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
  std::string err;
  const int result = m_service.Pub_SendPubNoList(report, err, outcome);
  if (result != 0) {
    m_reporter.ReportErrorLog("Pub_SendPubNoList failed,ERR:" + err, result);
    return result;
  }
  // Counted only once the service has counted it too, so the local quota never runs ahead of the service's.
  m_quotas.AddDownloaded(contentBit, static_cast<int>(delivered.size()));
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
  if (result != 0) {
    m_reporter.ReportErrorLog("Pub_SendWeekUpdateDownStatus failed,ERR:" + err, result);
    return false;
  }
  // The engine is the only writer of the package counter; sign-in writes it before any executor runs.
  if (status == 1) m_quotas.setValue(kCntOnZipFile, m_quotas.CntOnZipFile() + 1);
  return true;
}

}  // namespace kelda
