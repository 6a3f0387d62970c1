#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "account/quota_record.h"
#include "account/session.h"
#include "engine/task_info.h"
#include "service/download_service.h"
#include "shell/error_report.h"

namespace kelda {

// Tells the download-management service what the engine did, and counts locally what the service accepted.
// A failed report goes to the service's error log and the work carries on; usage reports are kept by the
// content steps until the service has accepted them (see TopicRun). Called on the
// executor's pool thread and on the subscription scanner's thread; it holds only its injected edges.
class StatusReporter {
 public:
  StatusReporter(DownloadService& service, const Session& session, QuotaRecord& quotas,
                 ErrorReporter& reporter);

  // Topic status: 0 created by the subscription scan, 2 completed, 3 failed.
  void SendTopicStatus(const TaskInfoNew& task, int status, int count);
  // The numbers of one data request and those of them stored. On success the used counter of the content
  // type grows by the delivered count. The service's result: 0 accepted, also when it answered HTTP 200 with
  // a body that cannot be read (the service has counted it); a non-null `outcome` receives the transport's
  // part of it.
  int SendPubNoList(const TaskInfoNew& task, int contentBit, const std::vector<std::string>& requested,
                    const std::vector<std::string>& delivered, int requestResult,
                    TransferOutcome* outcome = nullptr);
  // Package status: 1 downloaded (the package counter grows by one when the service accepts it), 2 failed.
  bool SendWeekUpdateStatus(const TaskInfoNew& task, int status);

  // Called, on the reporting thread, when a report reaches the service after one failed to reach it; the
  // reports other tasks keep may go out now. Set before reports are sent.
  void SetServiceBack(std::function<void()> back);

 private:
  // Notes whether a report reached the service (any HTTP answer) or not.
  void NoteReach(bool reached);

  DownloadService& m_service;
  const Session& m_session;
  QuotaRecord& m_quotas;
  ErrorReporter& m_reporter;
  std::atomic<bool> m_unreachable{false};
  std::mutex m_backMutex;
  std::function<void()> m_back;
};

}  // namespace kelda
