// The document list of a topic task: from a search (kinds 1, 3, 4, 5) or from stored numbers (kinds 6, 7).

#include <algorithm>

#include "engine/date_split.h"
#include "engine/open_api_call.h"
#include "engine/topic_run.h"
#include "platform/time_text.h"

namespace kelda {

namespace {

// Hits asked for per page request; a part of 7000 hits takes the ranges 0–3000, 3000–6000 and
// 6000–7000.
constexpr int kPageSize = 3000;
constexpr const char* kHitColumns = "Pid,PubNumber,AppNumber,Pages";

// A name counts anywhere in the list as a substring, so one of the five among other databases is
// enough for "cn".
bool IsChineseDatabaseList(const std::string& dbs) {
  for (const char* name : {"FMZL", "FMSQ", "SYXX", "WGZL", "TWZL"}) {
    if (dbs.find(name) != std::string::npos) return true;
  }
  return false;
}

StoredNumber StoredNumberOf(const _hitinfo_tag& hit) {
  return {hit.pid, hit.sysid, hit.appNumber, hit.pubNumber, hit.appDate, hit.pubDate, hit.dbName, hit.pages};
}

// The numbers of one chunk expression: each is enclosed in single quotes.
int NumbersInExpression(const std::string& expression) {
  // Halves the quote count: "'A' OR 'B'" has four quotes, so two numbers; an odd stray quote
  // rounds down.
  return static_cast<int>(std::count(expression.begin(), expression.end(), '\'')) / 2;
}

// One search request of the preparation (a count or a page of hits) under the request policy; the observer
// sees each try.
template <typename Answer>
int SearchRetried(const EngineContext& ctx, _exprpatinfo_tag& request, Answer& answer,
                  int (OpenApi::*operation)(const _exprpatinfo_tag&, Answer&, std::string&, TransferOutcome*),
                  std::string& err) {
  // Each try puts the session's current base parameters into the request and clears the answer
  // first, so a failed try leaves nothing of its own behind.
  return CallRetried(
      ctx.session, ctx.requestPolicy(), ctx.retryWait(),
      [&](const _baseparam_tag& base, std::string& error, TransferOutcome& outcome) {
        request.base = base;
        answer = {};
        return (ctx.openApi.*operation)(request, answer, error, &outcome);
      },
      err,
      [&] {
        if (ctx.searchObserver) ctx.searchObserver(request.exp, request.from, request.to);
      });
}

}  // namespace

// Leaves from/to for the caller to set per page; only the two topic kinds get flag 1 and a
// language chosen from the database list.
_exprpatinfo_tag TopicRun::SearchRequest(const std::string& expression) const {
  _exprpatinfo_tag request;
  request.exp = expression;
  request.dbs = m_task.strDbs;
  request.option = "2";
  request.displayCols = kHitColumns;
  if (m_task.iDownType == kKindTopic || m_task.iDownType == kKindTopicSubscription) {
    request.flag = 1;
    request.type = IsChineseDatabaseList(m_task.strDbs) ? "cn" : "en";
  }
  return request;
}

std::optional<int> TopicRun::CountHits(const std::string& expression, std::string& err) {
  _exprpatinfo_tag request;
  request.exp = expression;
  request.dbs = m_task.strDbs;
  request.option = "2";
  request.from = 0;
  request.to = 1;
  _patsinfo_tag info;
  // A count asks only for the range 0 to 1, since just the answer's total is used.
  const int result = SearchRetried(m_ctx, request, info, &OpenApi::Pub_DownPatsAbsInfo, err);
  if (result == 0) return static_cast<int>(info.total);
  // An empty search is zero hits, not a failure.
  if (result == kStatusEmptySearch) return 0;
  ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
  handler.MakeErrorMessage(4, result, err, false);
  return std::nullopt;
}

int TopicRun::FetchHitPage(_exprpatinfo_tag& request, _blobpatsinfo_tag& page, std::string& err) {
  return SearchRetried(m_ctx, request, page, &OpenApi::Pub_PatsAbsInfoByBlob, err);
}

// Stores the hits of one expression page by page, each page before the next is asked for, and adds
// them to `received`, which runs across parts. A stop between pages returns kStepBatchReadFailed;
// an empty search ends the part with kStepOk, keeping pages already stored.
int TopicRun::PageThrough(const std::string& expression, int count, int& received) {
  _exprpatinfo_tag request = SearchRequest(expression);
  for (int from = 0; from < count; from += kPageSize) {
    if (m_ctx.stopRequested()) return kStepBatchReadFailed;
    request.from = from;
    // Capped at count, so the last page asks only for the remainder.
    request.to = std::min(count, from + kPageSize);
    _blobpatsinfo_tag page;
    std::string err;
    const int result = FetchHitPage(request, page, err);
    if (result == kStatusEmptySearch) return kStepOk;
    if (result != 0) {
      ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
      handler.MakeErrorMessage(2, result, err + ";##expr:" + expression, true);
      m_message = "检索失败,ERR:" + err;
      return kStepSearchFailed;
    }
    std::vector<StoredNumber> numbers;
    numbers.reserve(page.hits.size());
    for (const auto& hit : page.hits) numbers.push_back(StoredNumberOf(hit));
    std::string insertError;
    const int inserted = m_ctx.taskDb.PatPubAppNumToDB(m_db, numbers, m_task.strDownID, insertError);
    // A paused insert does not end the paging: its hits still count as received.
    if (inserted != 0 && inserted != kStepPaused) {
      m_message = insertError;
      return inserted;
    }
    received += static_cast<int>(page.hits.size());
  }
  return kStepOk;
}

// Does nothing if the store already marks the numbers as downloaded. Otherwise the search is split
// by publication date into counted parts, each part is paged into the store, and the total
// received replaces the expected sum before the task's description row is written.
int TopicRun::PrepareFromSearch() {
  if (m_ctx.taskDb.IsDownOKPubNum(m_db, m_task.strDownID)) return kStepOk;
  // A range that cannot be counted fails the list rather than leaving its documents out of it unseen.
  std::string countError;
  const auto parts =
      SplitByPublicationDate(m_task.strSrchExpr, m_task.iSumPat, TodayText(),
                             [&](const std::string& part) { return CountHits(part, countError); });
  if (!parts) {
    m_message = "检索失败,ERR:" + countError;
    return kStepSearchFailed;
  }
  int received = 0;
  for (const auto& part : *parts) {
    const int result = PageThrough(part.expression, part.count, received);
    if (result != kStepOk) return result;
  }
  // The sum follows what was delivered: 9998 received against 10000 expected stores 9998.
  if (received != m_task.iSumPat) m_task.iSumPat = received;
  // If this row cannot be written the step fails, even though every number was stored.
  if (!m_ctx.taskDb.InsertDownIDDes(m_db, m_task.strDownID, m_task.iByteCheck & kContentBits, m_task.iSumPat))
    return kStepRecordFailed;
  return kStepOk;
}

bool TopicRun::CompleteNumberRows(const std::vector<_hitinfo_tag>& hits) {
  // A stored number is matched by the kind of number the task was created from; only rows still without a
  // pid are completed, so a number that comes back twice fills one row once.
  const std::string sql =
      m_task.iDownType == kKindPublicationNumbers
          ? "update down_task set pid=?, sysid=?, application_number=?, publication_number=?, appDate=?, "
            "pubDate=?, dbName=?, sum_pages=? where down_id=? and pid='' and publication_number=?"
          : "update down_task set pid=?, sysid=?, application_number=?, publication_number=?, appDate=?, "
            "pubDate=?, dbName=?, sum_pages=? where down_id=? and pid='' and application_number=?";
  // One transaction per page, so an SQLite error leaves none of that page's rows completed.
  try {
    m_db.runUpdate("BEGIN TRANSACTION;");
    auto update = m_db.prepare(sql);
    for (const auto& hit : hits) {
      update.bindText(1, hit.pid);
      update.bindText(2, hit.sysid);
      update.bindText(3, hit.appNumber);
      update.bindText(4, hit.pubNumber);
      update.bindText(5, hit.appDate);
      update.bindText(6, hit.pubDate);
      update.bindText(7, hit.dbName);
      update.bindInt(8, hit.pages);
      update.bindText(9, m_task.strDownID);
      update.bindText(10, m_task.iDownType == kKindPublicationNumbers ? hit.pubNumber : hit.appNumber);
      update.runUpdate();
    }
    m_db.runUpdate("COMMIT TRANSACTION;");
    return true;
  } catch (const CppSQLite3Exception& e) {
    try {
      m_db.runUpdate("ROLLBACK TRANSACTION;");
    } catch (const CppSQLite3Exception&) {
    }
    m_ctx.reporter.ReportErrorLog("CompleteNumberRows failed,ERR:" + e.message(), e.code());
    return false;
  }
}

// Reads the stored numbers still lacking a pid as ready-made expressions, stopping the read when
// the task leaves running or a stop is asked. Each chunk is searched once and its hits fill the
// matching rows. The task's sum is kept as it was.
int TopicRun::PrepareFromNumbers() {
  std::vector<std::string> chunks;
  const auto keepGoing = [this] { return m_task.iDownStatus == kTaskRunning && !m_ctx.stopRequested(); };
  if (!m_ctx.taskDb.GetNumbersWithoutPid(m_db, m_task.iDownType, keepGoing, chunks))
    return kStepBatchReadFailed;
  for (const auto& chunk : chunks) {
    _exprpatinfo_tag request;
    request.exp = chunk;
    request.dbs = m_task.strDbs;
    request.option = "2";
    request.displayCols = kHitColumns;
    request.from = 0;
    // Two hits per number: a chunk of 50 numbers asks for hits 0 to 100.
    request.to = 2 * NumbersInExpression(chunk);
    _blobpatsinfo_tag page;
    std::string err;
    const int result = FetchHitPage(request, page, err);
    // A chunk with no hits is skipped, and its rows keep an empty pid.
    if (result == kStatusEmptySearch) continue;
    if (result != 0) {
      ErrorMessageMaker handler([] { return false; }, m_ctx.reporter);
      m_message = err + ";##expr:" + chunk;
      handler.MakeErrorMessage(2, result, m_message, true);
      return kStepSearchFailed;
    }
    if (!CompleteNumberRows(page.hits)) return kStepRecordFailed;
  }
  if (!m_ctx.taskDb.InsertDownIDDes(m_db, m_task.strDownID, m_task.iByteCheck & kContentBits, m_task.iSumPat))
    return kStepRecordFailed;
  return kStepOk;
}

}  // namespace kelda
