// The steps of one attempt and the batch loop shared by every content type.

#include <cstdio>

#include "engine/open_api_call.h"
#include "engine/topic_run.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

constexpr int kBatchSize = 50;

// The order in which the content types are fetched.
constexpr int kStepOrder[] = {kContentAbs, kContentXml, kContentPrs, kContentPdf, kContentCit, kContentFam};

const char* ContentKey(int type) {
  for (const auto& content : kContentTypes) {
    if (content.bit == type) return content.key;
  }
  return "";
}

// The maxima follow the content bits in order: BIB, PDF, XML, PRS, CIT, FAM.
int MaximumIndexOf(int type) {
  int index = kMaxCntOnBIB;
  for (int bit = type; bit > 1; bit >>= 1) ++index;
  return index;
}

std::string MissKey(const NumberRecord& document) {
  return document.pid + '\x1f' + document.publication_number + '\x1f' + document.application_number;
}

}  // namespace

std::string QuotaText(int type, int maximum) {
  const char* format = "";
  switch (type) {
    case kContentAbs:
      format = "著录项下载超出权限上限:%d";
      break;
    case kContentPdf:
      format = "全文PDF下载超出权限上限:%d";
      break;
    case kContentXml:
      format = "全文代码化下载超出权限上限:%d";
      break;
    case kContentPrs:
      format = "法律状态信息下载超出权限上限:%d";
      break;
    case kContentCit:
      format = "引证信息下载超出权限上限:%d";
      break;
    case kContentFam:
      format = "同族信息下载超出权限上限:%d";
      break;
  }
  char text[128];
  std::snprintf(text, sizeof text, format, maximum);
  return text;
}

TopicRun::TopicRun(EngineContext& context, TaskInfoNew& task, CppSQLite3DB& db)
    : m_ctx(context), m_task(task), m_db(db) {}

int TopicRun::RunSteps() {
  bool prepared = false;
  switch (m_task.iDownType) {
    case 1:
    case 3:
    case 4:
    case 5: {
      const int result = PrepareFromSearch();
      if (result != kStepOk) return result;
      prepared = true;
      break;
    }
    case kKindPublicationNumbers:
    case kKindApplicationNumbers: {
      const int result = PrepareFromNumbers();
      if (result != kStepOk) return result;
      prepared = true;
      break;
    }
    default:
      break;
  }
  bool anyStep = false;
  for (int type : kStepOrder) {
    const int check = m_task.iByteCheck;
    if ((check & type) == 0 || (check & DoneBit(type)) != 0) continue;
    anyStep = true;
    const int result = RunContentStep(type);
    if (result != kStepOk) return result;
  }
  return prepared || anyStep ? kStepOk : kStepNothingRan;
}

int TopicRun::RunContentStep(int type) {
  const auto column = StatusColumnOfType(type);
  if (!column) return kStepBatchReadFailed;
  const int pending = m_ctx.taskDb.CountPendingRows(m_db, m_task.strDownID, *column);
  if (pending <= 0) return kStepOk;
  if (pending > m_task.iSumPat) {
    m_task.iSumPat = pending;
    std::string err;
    m_ctx.databases.UpdateDBTaskInfoOneCol("iSumPat", pending, m_task.strId, m_task.strDownID, err);
  }
  m_done0 = m_task.iSumPat - pending;
  m_task.rDlTotal = m_task.iSumPat;
  m_task.iCurContent = type;
  while (m_ctx.quotas.RemainingQuota(type) > 0) {
    std::vector<NumberRecord> batch;
    if (!m_ctx.taskDb.GetPubNumFromDownID(m_db, batch, kBatchSize, m_task.strDownID, *column) ||
        m_ctx.stopRequested())
      return kStepBatchReadFailed;
    if (batch.empty()) {
      m_task.iByteCheck |= DoneBit(type);
      return kStepOk;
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
    if (result == kStepOk) BoundMisses(batch, type);
    // Whatever the fetcher returned, what it recorded stays: its files are already in place.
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
    if (result != kStepOk) return result;
    m_done0 += static_cast<int>(batch.size());
  }
  m_message = QuotaText(type, m_ctx.quotas.value(MaximumIndexOf(type)));
  return kStepQuotaUsedUp;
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

void TopicRun::SetContentDone(int type, int done) {
  m_task.mapContentCount.update([&](ContentCountMap& counts) { counts[ContentKey(type)].iOk = done; });
}

int TopicRun::RequestByNumbers(const std::vector<std::string>& numbers, const char* fields,
                               std::vector<_patallinfo_tag>& infos, std::string& err) {
  _patinfobypubs_tag request;
  request.pubNumbers = numbers;
  request.displayCols = fields;
  return CallWithRenewal(
      m_ctx.session, m_ctx.reporter, 3,
      [&](const _baseparam_tag& base, std::string& error) {
        request.base = base;
        infos.clear();
        return m_ctx.openApi.Pub_GetPatInfoByPubNumbers(request, infos, error);
      },
      err);
}

std::string TopicRun::TaskFolder() const {
  const auto slash = m_task.strDesFullPath.rfind('/');
  return slash == std::string::npos ? std::string() : m_task.strDesFullPath.substr(0, slash + 1);
}

}  // namespace kelda
