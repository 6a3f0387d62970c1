// The steps of one attempt and the batch loop shared by every content type.

#include <algorithm>
#include <filesystem>

#include "engine/open_api_call.h"
#include "engine/report_queue.h"
#include "engine/status_report.h"
#include "engine/topic_run.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

constexpr int kBatchSize = 50;

// How often a step that waits for other runs' shares of the allowance looks again.
constexpr auto kQuotaWait = std::chrono::milliseconds(50);

// The order in which the content types are fetched.
constexpr int kStepOrder[] = {kContentAbs, kContentXml, kContentPrs, kContentPdf, kContentCit, kContentFam};

const char* ContentKey(int type) {
  const auto* content = ContentTypeOfBit(type);
  return content ? content->key : "";
}

int MaximumIndexOf(int type) {
  const auto* content = ContentTypeOfBit(type);
  return kMaxCntOnBIB + (content ? content->quotaKind : 0);
}

// The step result with which a type's step fails.
int FailureOfType(int type) {
  switch (type) {
    case kContentPdf:
      return kStepPdfFailed;
    case kContentXml:
      return kStepXmlFailed;
    case kContentPrs:
      return kStepPrsFailed;
    default:
      return kStepAbsFailed;
  }
}

std::string MissKey(const NumberRecord& document) {
  return document.pid + '\x1f' + document.publication_number + '\x1f' + document.application_number;
}

}  // namespace

std::string QuotaText(int type, int maximum) {
  const auto* content = ContentTypeOfBit(type);
  return std::string(content ? content->messageName : "") + "下载超出权限上限:" + std::to_string(maximum);
}

TopicRun::TopicRun(EngineContext& context, TaskInfoNew& task, CppSQLite3DB& db)
    : m_ctx(context), m_task(task), m_db(db) {}

int TopicRun::RunSteps() {
  // Reports a previous run could not deliver go first, so the service's count never waits longer than it
  // must.
  FlushReports(false);
  if (m_ctx.lowOnSpace(TaskFolderPath())) return DiskFull();
  // What failed in an earlier attempt is tried again in this one.
  if (!m_ctx.taskDb.ResetFailedRows(m_db, m_task.strDownID)) return kStepBatchReadFailed;
  switch (m_task.iDownType) {
    case kKindExpression:
    case kKindTopic:
    case kKindTopicSubscription:
    case kKindExpressionSubscription: {
      const int result = PrepareFromSearch();
      if (result != kStepOk) return result;
      break;
    }
    case kKindPublicationNumbers:
    case kKindApplicationNumbers: {
      const int result = PrepareFromNumbers();
      if (result != kStepOk) return result;
      break;
    }
    default:
      m_message = "downType is invalid: " + std::to_string(m_task.iDownType);
      return kStepNothingRan;
  }
  // Every selected type is looked at, done bit or not: the rows decide whether work is left, so documents
  // asked for again, or left failed by an earlier run, are fetched.
  for (int type : kStepOrder) {
    if (((m_task.iByteCheck | m_task.iSubByteCheck) & type) == 0) continue;
    const int result = RunContentStep(type);
    // However the step ended, its counts are what its rows say.
    TallyCounts(type);
    if (result != kStepOk) return result;
  }
  FlushReports(true);
  return kStepOk;
}

int TopicRun::RunContentStep(int type) {
  const auto column = StatusColumnOfType(type);
  if (!column) return kStepBatchReadFailed;
  // The step's counts start from its rows, whatever an earlier run or the statistics pass left in the record.
  const auto tally = TallyCounts(type);
  const int pending = tally ? tally->pending : m_ctx.taskDb.CountPendingRows(m_db, m_task.strDownID, *column);
  const int listed = tally ? tally->listed : pending;
  if (listed > m_task.iSumPat) {
    m_task.iSumPat = listed;
    std::string err;
    m_ctx.databases.UpdateDBTaskInfoOneCol("iSumPat", listed, m_task.strId, m_task.strDownID, err);
  }
  if (pending <= 0) return FinishStep(type);
  m_done0 = tally ? tally->finished : 0;
  m_task.rDlTotal = m_task.iSumPat;
  m_task.iCurContent = type;
  // Record requests of several batches go out together; PDFs overlap within their batch instead.
  const int batchesAtOnce = type == kContentPdf ? 1 : Pool().width();
  // What this step takes of the allowance goes back whichever way it ends, but for what the service has
  // yet to count.
  struct Settlement {
    TopicRun& run;
    int type;
    ~Settlement() { run.m_ctx.quotas.Settle(&run.m_task, type, run.Uncounted(type)); }
  } settlement{*this, type};
  for (;;) {
    const int uncounted = Uncounted(type);
    // Nothing is read while the quota allows nothing; other runs' shares are looked at once there are rows.
    if (m_ctx.quotas.RemainingQuota(type) - uncounted <= 0) break;
    std::vector<NumberRecord> rows;
    if (!m_ctx.taskDb.GetPubNumFromDownID(m_db, rows, kBatchSize * batchesAtOnce, m_task.strDownID,
                                          *column) ||
        m_ctx.stopRequested())
      return kStepBatchReadFailed;
    if (rows.empty()) return FinishStep(type);
    // Never more documents than the quota still allows, however many requests and runs go at once.
    const int granted = ReserveQuota(type, uncounted, static_cast<int>(rows.size()));
    if (granted < 0) return kStepBatchReadFailed;
    if (granted == 0) break;
    rows.resize(static_cast<size_t>(granted));
    std::vector<std::vector<NumberRecord>> batches;
    for (size_t i = 0; i < rows.size(); i += kBatchSize)
      batches.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(i),
                           rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + kBatchSize)));
    if (batches.size() > 1) FetchAhead(batches, type);
    const int result = RunBatches(batches, type);
    m_ahead.clear();
    // What the batches did not deliver is free for other runs again.
    m_ctx.quotas.Settle(&m_task, type, Uncounted(type));
    if (result != kStepOk) return result;
  }
  m_message = QuotaText(type, m_ctx.quotas.value(MaximumIndexOf(type)));
  return kStepQuotaUsedUp;
}

int TopicRun::RunBatches(const std::vector<std::vector<NumberRecord>>& batches, int type) {
  for (const auto& batch : batches) {
    if (m_ctx.stopRequested()) return kStepBatchReadFailed;
    // Stopped while the batch's rows and reports still fit, rather than by a write that fails half-way.
    if (m_ctx.lowOnSpace(TaskFolderPath())) {
      FlushReports(false);
      return DiskFull();
    }
    try {
      m_db.runUpdate("BEGIN TRANSACTION;");
    } catch (const CppSQLite3Exception& e) {
      m_ctx.reporter.ReportErrorLog("BEGIN TRANSACTION failed,ERR:" + e.message(), e.code());
      return kStepBatchReadFailed;
    }
    int result = kStepOk;
    switch (type) {
      case kContentAbs:
      case kContentCit:
      case kContentFam:
        result = GetAbsInfoToDB(batch, type);
        break;
      case kContentPdf:
        result = DownloadPdfs(batch);
        break;
      case kContentXml:
        result = SaveOnePidXMLToLocal(batch);
        break;
      case kContentPrs:
        result = GetPrsInfoToDB(batch);
        break;
    }
    if (result == kStepOk && !m_rollback) BoundMisses(batch, type);
    if (m_rollback) {
      m_rollback = false;
      try {
        m_db.runUpdate("ROLLBACK TRANSACTION;");
      } catch (const CppSQLite3Exception& e) {
        m_ctx.reporter.ReportErrorLog("ROLLBACK TRANSACTION failed,ERR:" + e.message(), e.code());
      }
      if (m_message.empty()) m_message = StepFailureText(type, "无法保存用量报告");
      return kStepRecordFailed;
    }
    // Whatever the fetcher returned, what it recorded stays: its files are already in place, and its reports
    // were queued with it.
    try {
      m_db.runUpdate("COMMIT TRANSACTION;");
    } catch (const CppSQLite3Exception& e) {
      m_ctx.reporter.ReportErrorLog("COMMIT TRANSACTION failed,ERR:" + e.message(), e.code());
      try {
        m_db.runUpdate("ROLLBACK TRANSACTION;");
      } catch (const CppSQLite3Exception&) {
      }
      return kStepRecordFailed;
    }
    if (result != kStepOk) {
      FlushReports(false);
      return result;
    }
    m_done0 += static_cast<int>(batch.size());
  }
  // Usage is reported only for what is now stored for good, the reports of the batches together; a kill
  // before a batch's commit re-fetches it and reports it then, once.
  FlushReports(false);
  return kStepOk;
}

int TopicRun::Uncounted(int type) {
  int waiting = 0;
  for (const auto& report : m_ctx.taskDb.QueuedReports(m_db, m_task.strDownID))
    if (report.content == type) waiting += static_cast<int>(report.delivered.size());
  return waiting;
}

int TopicRun::ReserveQuota(int type, int uncounted, int wanted) {
  for (;;) {
    const auto grant = m_ctx.quotas.Reserve(&m_task, type, uncounted, wanted);
    if (grant.granted > 0 || !grant.othersFetching) return grant.granted;
    // Another run is fetching what may be the last of the allowance; what it does not get goes back, so the
    // step waits for it rather than ending with the quota used up.
    if (m_ctx.pause(kQuotaWait) || m_task.iDownStatus != kTaskRunning) return -1;
  }
}

WorkPool& TopicRun::Pool() {
  if (!m_pool) m_pool = std::make_unique<WorkPool>(m_ctx.transfers);
  return *m_pool;
}

int TopicRun::FinishStep(int type) {
  const int failed = m_ctx.taskDb.CountFailedRows(m_db, m_task.strDownID, type);
  if (failed != 0) {
    const auto found = m_failures.find(type);
    m_message = StepFailureText(type, found == m_failures.end() ? std::string() : found->second);
    return FailureOfType(type);
  }
  // A step ends done only when its rows say so: a document that no batch took up would otherwise stay
  // missing under a task that says it is complete.
  const int unfinished = m_ctx.taskDb.CountUnfinishedRows(m_db, m_task.strDownID, type);
  if (unfinished != 0) {
    m_message = StepFailureText(type, unfinished < 0 ? "" : "文献未能取得");
    return FailureOfType(type);
  }
  if ((m_task.iByteCheck & type) != 0 && (m_task.iByteCheck & DoneBit(type)) == 0) {
    const int byteCheck = m_task.iByteCheck |= DoneBit(type);
    // Stored at once, so that what the task has finished is known after a restart too (delete unfinished
    // keeps it).
    std::string err;
    m_ctx.databases.UpdateDBTaskInfoOneCol("iByteCheck", byteCheck, m_task.strId, m_task.strDownID, err);
  }
  return kStepOk;
}

std::optional<ContentTally> TopicRun::TallyCounts(int type) {
  const auto tally = m_ctx.taskDb.TallyContent(m_db, m_task.strDownID, type);
  if (!tally) return tally;
  m_task.mapContentCount.update([&](ContentCountMap& counts) {
    ContentCount& count = counts[ContentKey(type)];
    count.iSel = tally->listed;
    count.iOk = tally->finished;
    count.iNA = tally->notAvailable;
    // Only a failed transfer or request leaves a row in this state; the next run starts them afresh.
    count.iFail = tally->failed;
  });
  return tally;
}

std::string TopicRun::StepFailureText(int type, const std::string& why) {
  const int unfinished = m_ctx.taskDb.CountUnfinishedRows(m_db, m_task.strDownID, type);
  const auto* content = ContentTypeOfBit(type);
  const std::string text = std::string(content ? content->messageName : "") +
                           "下载失败,未完成文献数:" + std::to_string(unfinished);
  return why.empty() ? text : text + ",ERR:" + why;
}

bool TopicRun::QueueUsage(int type, const std::vector<std::string>& requested,
                          const std::vector<std::string>& delivered, int requestResult) {
  QueuedReport report;
  report.downId = m_task.strDownID;
  report.content = type;
  report.requested = requested;
  report.delivered = delivered;
  report.result = requestResult;
  if (m_ctx.taskDb.QueueReport(m_db, report)) return true;
  // A report that cannot be kept takes its batch with it: rows stored without their report would never be
  // counted, while a batch rolled back is fetched again and reported then.
  m_rollback = true;
  return false;
}

void TopicRun::FlushReports(bool retry) {
  FlushQueuedReports(m_ctx, m_task, m_db, Pool(), retry);
}

void TopicRun::BoundMisses(const std::vector<NumberRecord>& batch, int type) {
  const auto column = StatusColumnOfType(type);
  if (!column) return;
  auto& misses = m_misses[type];
  try {
    // The unary "+" keeps the status index out of these lookups: they name one document, and through the
    // status index they would walk every pending document of the task, once per document of every batch.
    auto pending = m_db.prepare("select count(*) from down_task where down_id = ? and pid = ? and +" +
                                std::string(*column) + " in (0, 10)");
    auto markMissing =
        m_db.prepare("update down_task set " + std::string(*column) +
                     " = 3 where down_id = ? and pid = ? and +" + std::string(*column) + " in (0, 10)");
    for (const auto& document : batch) {
      pending.bindText(1, m_task.strDownID);
      pending.bindText(2, document.pid);
      int stillPending = 0;
      {
        auto query = pending.runQuery();
        stillPending = query.atEnd() ? 0 : query.intAt(0);
      }
      pending.reset();
      if (stillPending == 0) continue;
      if (++misses[MissKey(document)] < 2) continue;
      markMissing.bindText(1, m_task.strDownID);
      markMissing.bindText(2, document.pid);
      markMissing.runUpdate();
    }
  } catch (const CppSQLite3Exception& e) {
    m_ctx.reporter.ReportErrorLog("BoundMisses failed,ERR:" + e.message(), e.code());
  }
}

// Progress within a batch, before its rows are written. A document another batch of this step already
// looked at may come round again, so the count is held to what the step selected; the rows set it exactly
// when the step ends.
void TopicRun::SetContentDone(int type, int done) {
  m_task.mapContentCount.update([&](ContentCountMap& counts) {
    ContentCount& count = counts[ContentKey(type)];
    count.iOk = std::min(done, count.iSel);
  });
}

void TopicRun::AdvanceContentDone(int type, int& finished) {
  m_task.mapContentCount.update([&](ContentCountMap& counts) {
    ContentCount& count = counts[ContentKey(type)];
    count.iOk = std::min(m_done0 + ++finished, count.iSel);
  });
}

namespace {

std::string AnswerKey(const std::vector<std::string>& numbers, const char* fields) {
  std::string key = fields;
  for (const auto& number : numbers) key += '\n' + number;
  return key;
}

}  // namespace

int TopicRun::RequestByNumbers(const std::vector<std::string>& numbers, const char* fields,
                               std::vector<_patallinfo_tag>& infos, std::string& err) {
  const auto ahead = m_ahead.find(AnswerKey(numbers, fields));
  if (ahead == m_ahead.end()) return RequestFromService(numbers, fields, infos, err);
  const int result = ahead->second.result;
  infos = std::move(ahead->second.infos);
  err = std::move(ahead->second.err);
  m_ahead.erase(ahead);
  return result;
}

int TopicRun::RequestFromService(const std::vector<std::string>& numbers, const char* fields,
                                 std::vector<_patallinfo_tag>& infos, std::string& err) {
  _patinfobypubs_tag request;
  request.pubNumbers = numbers;
  request.displayCols = fields;
  return CallRetried(
      m_ctx.session, m_ctx.requestPolicy(), m_ctx.retryWait(),
      [&](const _baseparam_tag& base, std::string& error, TransferOutcome& outcome) {
        request.base = base;
        infos.clear();
        return m_ctx.openApi.Pub_GetPatInfoByPubNumbers(request, infos, error, &outcome);
      },
      err);
}

void TopicRun::FetchAhead(const std::vector<std::vector<NumberRecord>>& batches, int type) {
  const char* fields = FieldsOfType(type);
  std::vector<std::pair<std::string, Answer>> answers(batches.size());
  std::vector<std::vector<std::string>> requests(answers.size());
  WorkPool& pool = Pool();
  for (size_t i = 0; i < answers.size(); ++i) {
    requests[i] = PublicationNumbersOf(batches[i]);
    if (requests[i].empty()) continue;
    answers[i].first = AnswerKey(requests[i], fields);
    pool.submit([&, i] {
      Answer& answer = answers[i].second;
      answer.result = RequestFromService(requests[i], fields, answer.infos, answer.err);
    });
  }
  pool.wait();
  for (auto& [key, answer] : answers)
    if (!key.empty()) m_ahead[key] = std::move(answer);
}

std::string TopicRun::TaskFolderPath() const {
  return std::filesystem::path(m_task.strDesFullPath).parent_path().string();
}

int TopicRun::DiskFull() {
  m_message = DiskFullText(TaskFolderPath());
  return kStepDiskFull;
}

std::string TopicRun::TaskFolder() const {
  const auto slash = m_task.strDesFullPath.rfind('/');
  return slash == std::string::npos ? std::string() : m_task.strDesFullPath.substr(0, slash + 1);
}

}  // namespace kelda
