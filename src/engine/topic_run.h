#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_context.h"
#include "engine/task_info.h"
#include "engine/work_pool.h"
#include "service/open_api_types.h"
#include "storage/cpp_sqlite3.h"
#include "storage/task_records.h"

namespace kelda {

// One attempt of a topic task: the preparation by kind and the content steps, on the run's task-database
// connection. Lives on the executor's pool thread for one attempt; the message text it leaves is the run's.
class TopicRun {
 public:
  TopicRun(EngineContext& context, TaskInfoNew& task, CppSQLite3DB& db);

  // The steps in order; the first nonzero result ends them.
  int RunSteps();
  const std::string& message() const { return m_message; }

  // The content step of one type (its bit): the batch loop around the type's fetcher.
  int RunContentStep(int type);
  // Batches read together, each in its own transaction, in order; the first nonzero result ends them.
  int RunBatches(const std::vector<std::vector<NumberRecord>>& batches, int type);

 private:
  // ---- Preparation ----
  int PrepareFromSearch();
  int PrepareFromNumbers();
  int PageThrough(const std::string& expression, int count, int& received);
  // One hit-list page of request.exp, renewing an expired token once.
  int FetchHitPage(_exprpatinfo_tag& request, _blobpatsinfo_tag& page, std::string& err);
  // The hits of one expression, a passing failure retried; nothing when it could not be counted (`err` says
  // why).
  std::optional<int> CountHits(const std::string& expression, std::string& err);
  _exprpatinfo_tag SearchRequest(const std::string& expression) const;
  bool CompleteNumberRows(const std::vector<_hitinfo_tag>& hits);

  // ---- Fetchers; each runs inside the batch's transaction ----
  int GetAbsInfoToDB(const std::vector<NumberRecord>& batch, int type);
  int DownloadPdfs(const std::vector<NumberRecord>& batch);
  int SaveOnePidXMLToLocal(const std::vector<NumberRecord>& batch);
  int GetPrsInfoToDB(const std::vector<NumberRecord>& batch);
  // Writes one document's full text into its XML folder; the path written, or nothing when the document
  // is skipped. `failed` is set when writing failed.
  std::optional<std::string> WriteFullText(const NumberRecord& document, const _patallinfo_tag& texts,
                                           bool& failed);

  // Records by publication numbers with the session renewed once when the token has expired, and retried with
  // growing pauses while the failure is a passing one. An answer fetched ahead for the same request is taken
  // instead of asking again.
  int RequestByNumbers(const std::vector<std::string>& numbers, const char* fields,
                       std::vector<_patallinfo_tag>& infos, std::string& err);
  // The request itself; safe on the pool's threads.
  int RequestFromService(const std::vector<std::string>& numbers, const char* fields,
                         std::vector<_patallinfo_tag>& infos, std::string& err);
  // Asks for the records of all the batches at once, so that their answers are there when the batch
  // loop comes to them. Nothing is stored or counted here.
  void FetchAhead(const std::vector<std::vector<NumberRecord>>& batches, int type);
  // The documents of a type that reports waiting in the queue have delivered and the service has not counted
  // yet.
  int Uncounted(int type);
  // Takes up to `wanted` documents of the type from the allowance for this run (QuotaRecord::Reserve),
  // waiting while nothing is left but other runs are still fetching. -1 when the run stops or is paused
  // meanwhile.
  int ReserveQuota(int type, int uncounted, int wanted);
  WorkPool& Pool();
  // One PDF into `path`: 1 done, 3 the service has no file for it, or a step result (paused, failed, record
  // failed) after the transfer's own retries. `err` and `transferResult` say why the last transfer failed.
  int FetchOnePdf(const NumberRecord& document, const std::string& path, std::string& err,
                  int& transferResult);

  // The end of a content step whose batches found nothing more pending: done, its done bit set and stored,
  // when no document of the type failed; otherwise the step fails, naming the failure and the documents left.
  int FinishStep(int type);
  // Sets the type's counts in the task record from its rows; nothing when they cannot be read.
  std::optional<ContentTally> TallyCounts(int type);
  // The text of a failed step: what failed, how many documents of the type are not finished, and why.
  std::string StepFailureText(int type, const std::string& why);
  // Keeps a usage report with the batch it reports, to be sent once the batch is committed. When it cannot be
  // kept the batch is rolled back instead of committed; false then.
  bool QueueUsage(int type, const std::vector<std::string>& requested,
                  const std::vector<std::string>& delivered, int requestResult);
  // Sends the kept reports of the task (FlushQueuedReports), as many at once as the run's transfers.
  void FlushReports(bool retry);
  // Marks documents that a batch left pending: the second time a document is missed it is taken as not
  // available for the type, so that it cannot hold the step forever.
  void BoundMisses(const std::vector<NumberRecord>& batch, int type);
  void SetContentDone(int type, int done);
  // One more document of the running batch done; counted under the count's own lock, so that transfers
  // finishing together never set the count back.
  void AdvanceContentDone(int type, int& finished);
  std::string TaskFolder() const;
  // The task's folder without the closing "/", as messages name it.
  std::string TaskFolderPath() const;
  // Ends the step for a full disk, naming the task's folder.
  int DiskFull();

  EngineContext& m_ctx;
  TaskInfoNew& m_task;
  CppSQLite3DB& m_db;
  std::string m_message;
  // Set when a report of the running batch could not be queued: the batch is rolled back.
  bool m_rollback = false;
  // Documents finished for the running step before its current batch.
  int m_done0 = 0;
  // Per type: how often a document has been left pending by a batch of this attempt.
  std::map<int, std::map<std::string, int>> m_misses;
  // Per type: why its last failed request failed, for the step's failure text.
  std::map<int, std::string> m_failures;
  // Answers fetched ahead, by fields and numbers.
  struct Answer {
    int result = 0;
    std::vector<_patallinfo_tag> infos;
    std::string err;
  };
  std::map<std::string, Answer> m_ahead;
  std::unique_ptr<WorkPool> m_pool;
};

// The fields a record request of a content type asks for.
const char* FieldsOfType(int type);
// What a record request of a batch asks for: its documents that have a publication number, in the batch's
// order. The requests fetched ahead are found again by these, so the two must never differ.
std::vector<std::string> PublicationNumbersOf(const std::vector<NumberRecord>& batch);

// The quota text of a content type with the account's maximum.
std::string QuotaText(int type, int maximum);

}  // namespace kelda
