/*
 * Sends each report through the download service as a log entry of type 1 with the session's token
 * hidden from the text, and writes a report that cannot be sent to the download log instead. A
 * failed read mark is itself sent as such a report.
 */
#include "service/service_error_reporter.h"

#include "service/answer_frame.h"

namespace kelda {

ServiceErrorReporter::ServiceErrorReporter(DownloadService& service, SessionProvider session,
                                           DownLog& downLog)
    : m_service(service), m_session(std::move(session)), m_downLog(downLog) {}

void ServiceErrorReporter::ReportErrorLog(const std::string& text, int code) {
  // Without a session provider the request goes out with an empty session.
  const _baseparam_tag base = m_session ? m_session() : _baseparam_tag{};
  _sendlog_tag log;
  log.type = 1;
  log.level = 0;
  log.msg = HideSecret(text, base.strToken);
  log.code = code;
  std::string err;
  if (m_service.Pub_SendLog(base, log, err) != 0)
    m_downLog.Write(4, "发送日志失败 failed, error:%s", HideSecret(err, base.strToken).c_str());
}

void ServiceErrorReporter::ReportMessageRead(const std::string& msgId) {
  const _baseparam_tag base = m_session ? m_session() : _baseparam_tag{};
  std::string err;
  const int result = m_service.Pub_SendMessagesStatus(base, msgId, 1, -1, err);
  if (result != 0) ReportErrorLog("Pub_SendMessagesStatus failed,ERR:" + err, result);
}

}  // namespace kelda
