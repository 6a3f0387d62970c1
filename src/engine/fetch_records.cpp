// Fetchers of records by publication numbers: bibliographic data, citations, families and legal status.

#include "engine/open_api_call.h"
#include "engine/topic_run.h"
#include "storage/task_database.h"

namespace kelda {

namespace {

// Puts the separator only between numbers: {"A","B"} with ";" gives "A;B", and an empty list gives
// an empty text.
std::string JoinedBy(const std::vector<std::string>& numbers, const char* separator) {
  std::string text;
  for (const auto& number : numbers) {
    if (!text.empty()) text += separator;
    text += number;
  }
  return text;
}

// Copies the answer into the stored record field by field; the answer's family and citation lists
// go into familyNo and citePubNo.
BibliographicRecord RecordOf(const _patallinfo_tag& info) {
  BibliographicRecord r;
  r.pid = info.pid;
  r.application_number = info.appNumber;
  r.publication_number = info.pubNumber;
  r.application_date = info.appDate;
  r.publication_date = info.pubDate;
  r.title = info.title;
  r.mainIpc = info.mainIpc;
  r.ipc = info.ipc;
  r.applicant = info.applicantName;
  r.inventor = info.inventroName;
  r.priority = info.priority;
  r.agency = info.agencyName;
  r.agent = info.agentName;
  r.addrProvince = info.addrProvince;
  r.addrCity = info.addrCity;
  r.addrCounty = info.addrCounty;
  r.address = info.address;
  r.patType = info.patType;
  r.iapp = info.iapp;
  r.ipub = info.ipub;
  r.den = info.den;
  r.abs = info.abs;
  r.lprs = info.lprs;
  r.draws = info.draws;
  r.dbName = info.dbName;
  r.tifDistributePath = info.tifDistributePath;
  r.pages = info.pages;
  r.proCode = info.proCode;
  r.appCoun = info.appCoun;
  r.gazettePath = info.gazettePath;
  r.gazettePage = info.gazettePage;
  r.gazetteCount = info.gazetteCount;
  r.statusCode = info.statusCode;
  r.familyNo = info.family;
  r.citePubNo = info.citationList;
  r.appResource = info.appResource;
  r.categoryType = info.categoryType;
  r.eupMainIpc = info.eupMainIpc;
  r.eupIpc = info.eupIpc;
  return r;
}

// Makes one entry per legal item, in the order of the answer; an answer without legal items gives
// a record with no entries.
LegalStatusRecord LegalRecordOf(const _patallinfo_tag& info) {
  LegalStatusRecord record;
  record.pid = info.pid;
  for (const auto& legal : info.legalList) {
    record.entries.push_back(
        {legal.prsId, legal.appId, legal.codeExpl, legal.prsCode, legal.prsDate, legal.prsNumber});
  }
  return record;
}

}  // namespace

// An unknown content bit gives an empty field list rather than null, so the result can always be
// joined into error texts.
const char* FieldsOfType(int type) {
  const auto* content = ContentTypeOfBit(type);
  return content ? content->recordFields : "";
}

// Documents without a publication number are left out, so the list can be shorter than the batch,
// or empty.
std::vector<std::string> PublicationNumbersOf(const std::vector<NumberRecord>& batch) {
  std::vector<std::string> numbers;
  for (const auto& document : batch)
    if (!document.publication_number.empty()) numbers.push_back(document.publication_number);
  return numbers;
}

// Fetches bibliographic, citation or family data for one batch. Documents without a number can
// never be requested, so each is marked failed in the task database before the request.
int TopicRun::GetAbsInfoToDB(const std::vector<NumberRecord>& batch, int type) {
  for (const auto& document : batch) {
    if (document.publication_number.empty()) {
      m_task.dblHaveRun = m_done0 + 1;
      m_ctx.taskDb.UpdateOneAbsFailedToDB(m_db, m_task.strDownID, document.pid);
    }
  }
  const auto numbers = PublicationNumbersOf(batch);
  // A batch whose documents all lack numbers makes no request and counts as a success.
  if (numbers.empty()) return kStepOk;
  const char* fields = FieldsOfType(type);
  std::vector<_patallinfo_tag> infos;
  std::string err;
  const int result = RequestByNumbers(numbers, fields, infos, err);
  // "No data" for a by-number request means none of the documents came back; they stay pending like any
  // document the answer leaves out.
  if (result == kStatusEmptySearch) return kStepOk;
  // The report carries the error, the requested fields and every requested number; the whole step
  // then fails.
  if (result != 0) {
    ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
    handler.MakeErrorMessage(3, result, err + ";##" + fields + ";##" + JoinedBy(numbers, ";"), true);
    m_message = StepFailureText(type, err);
    return kStepAbsFailed;
  }
  std::vector<std::string> delivered;
  for (const auto& info : infos) {
    // For bibliographic data, each stored document counts as delivered. For citations and
    // families, only documents whose list is not empty count (see below).
    if (type == kContentAbs) {
      if (!m_ctx.taskDb.UpdateOneAbsToDB(m_db, RecordOf(info), m_task.strDownID, info.pid)) {
        m_ctx.reporter.ReportErrorLog("UpdateOneAbsToDB failed,[pid]:" + info.pid, 0);
        // The records stored before it are committed with the batch, and so is their report.
        if (!delivered.empty()) QueueUsage(type, numbers, delivered, result);
        return kStepAbsFailed;
      }
      delivered.push_back(info.pubNumber);
    } else {
      const auto& list = type == kContentCit ? info.citationList : info.family;
      if (!m_ctx.taskDb.UpdateOneCitFamToDB(m_db, list, m_task.strDownID, info.pid, type)) {
        m_ctx.reporter.ReportErrorLog("UpdateOneCitFamToDB failed,[pid]:" + info.pid, 0);
        if (!delivered.empty()) QueueUsage(type, numbers, delivered, result);
        return kStepAbsFailed;
      }
      if (!list.empty()) delivered.push_back(info.pubNumber);
    }
  }
  // iOk grows by every answered document, including those whose citation or family list was empty.
  const char* key = ContentTypeOfBit(type)->key;
  m_task.mapContentCount.update(
      [&](ContentCountMap& counts) { counts[key].iOk += static_cast<int>(infos.size()); });
  if (!delivered.empty()) QueueUsage(type, numbers, delivered, result);
  return kStepOk;
}

// Fetches legal status for one batch and writes a per-document status through the
// UpdatePrsStatusToDB calls: 3 when no data came back, 2 when the request failed, and 1 once
// entries are stored.
int TopicRun::GetPrsInfoToDB(const std::vector<NumberRecord>& batch) {
  const auto numbers = PublicationNumbersOf(batch);
  std::vector<_patallinfo_tag> infos;
  std::string err;
  // An empty number list is treated like a "no data" answer, without sending a request.
  const int result =
      numbers.empty() ? kStatusEmptySearch : RequestByNumbers(numbers, FieldsOfType(kContentPrs), infos, err);
  std::vector<std::string> delivered;
  if (result == kStatusEmptySearch) {
    std::string dbError;
    m_ctx.taskDb.UpdatePrsStatusToDBVec(m_db, m_task.strDownID, batch, 3, dbError);
  } else if (result != 0) {
    // The step goes on with the next batch; these documents keep it from being done (FinishStep).
    m_failures[kContentPrs] = err;
    std::string dbError;
    m_ctx.taskDb.UpdatePrsStatusToDBVec(m_db, m_task.strDownID, batch, 2, dbError);
    ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
    handler.MakeErrorMessage(3, result, err + ";##Legal", false);
  } else {
    for (const auto& info : infos) {
      const LegalStatusRecord record = LegalRecordOf(info);
      std::string dbError;
      // A document answered without legal entries gets the same status, 3, as a batch that had no
      // data.
      if (record.entries.empty()) {
        m_ctx.taskDb.UpdatePrsStatusToDB(m_db, m_task.strDownID, record, 3, dbError);
        continue;
      }
      if (!m_ctx.taskDb.UpdateInsertPrsToDB(m_db, record, dbError)) {
        m_message = "更新法律状态信息入库失败,errMsg:" + dbError;
        if (!delivered.empty()) QueueUsage(kContentPrs, numbers, delivered, result);
        return kStepPrsFailed;
      }
      m_ctx.taskDb.UpdatePrsStatusToDB(m_db, m_task.strDownID, record, 1, dbError);
      delivered.push_back(info.pubNumber);
    }
  }
  // Progress moves by the full batch size after no data, after a failed request and after success
  // alike. Only a storage failure returns before this point.
  SetContentDone(kContentPrs, m_done0 + static_cast<int>(batch.size()));
  if (!delivered.empty()) QueueUsage(kContentPrs, numbers, delivered, result);
  return kStepOk;
}

}  // namespace kelda
