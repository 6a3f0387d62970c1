#pragma once

#include <functional>
#include <string>

#include "service/download_service.h"
#include "service/session_types.h"
#include "shell/down_log.h"
#include "shell/error_report.h"

namespace kelda {

// Sends failures of background work to the download service's error log, and records there that a package
// message was read. A report that cannot be sent goes to the download log instead. Called from any thread:
// the session is fetched afresh for each report, and the download log locks its own writes.
class ServiceErrorReporter final : public ErrorReporter {
 public:
  // Yields the download service's parameter of the current session (downSvcParam); its owner, the account
  // layer, makes reading it safe while the token is renewed.
  using SessionProvider = std::function<_baseparam_tag()>;

  ServiceErrorReporter(DownloadService& service, SessionProvider session, DownLog& downLog);

  // The session's token and every URL query are taken out of `text` before it leaves the process.
  void ReportErrorLog(const std::string& text, int code) override;
  // Marks the package message `msgId` as read (dStatus 1, rStatus -1); a failure is reported as above.
  void ReportMessageRead(const std::string& msgId);

 private:
  DownloadService& m_service;
  SessionProvider m_session;
  DownLog& m_downLog;
};

}  // namespace kelda
