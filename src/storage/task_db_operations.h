#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/stop_signal.h"
#include "storage/task_records.h"

namespace kelda {

// The reads and writes of a task database's rows. The download executor calls the number-list, batch and
// content operations on the connection it opened with OpenTopicDB, on its own worker thread; the task
// manager's threads call the marking, counting and deletion operations on connections of their own. The
// object holds only its injected edges, so those threads may share one.
//
// Download ids and limits are bound as statement parameters; status columns are taken from the fixed table of
// content types, and an unknown type or column is refused as a failure of the operation.
// A publication-number report stored with the batch it reports, until the service has accepted it.
struct QueuedReport {
  int64_t id = 0;
  std::string downId;
  int content = 0;
  std::vector<std::string> requested;
  std::vector<std::string> delivered;
  int result = 0;
};

// Where the documents of one content type of a download stand, from its rows. `finished` counts documents
// done with data and those not available; a record type (legal status, citations, family) that the service
// answered with nothing for a document it knows is done, only a document it does not know at all is not
// available for them.
struct ContentTally {
  int listed = 0;
  int finished = 0;
  int notAvailable = 0;
  int failed = 0;
  int pending = 0;
  friend bool operator==(const ContentTally&, const ContentTally&) = default;
};

// A document of a download that has no data of one content type, and why.
struct MissingDocument {
  std::string publicationNumber;
  std::string applicationNumber;
  bool failed = false;  // given up on after the retries; otherwise not available at the service
  friend bool operator==(const MissingDocument&, const MissingDocument&) = default;
};

class TaskDbOperations {
 public:
  TaskDbOperations(ErrorReporter& reporter, StopSignal stop, std::string databaseKey);

  // ---- Number lists ----

  // Stores a number list under downId in one transaction. 0 on success, also when stopped part-way (the rows
  // stored so far stay); 16 with errorText on failure, the rows stored before it committed.
  int PatPubAppNumToDB(CppSQLite3DB& db, const std::vector<StoredNumber>& numbers, const std::string& downId,
                       std::string& errorText);
  bool InsertDownIDDes(CppSQLite3DB& db, const std::string& downId, int content, int count);
  // True when the stored list of downId is complete, after every failed status in the file has been made
  // pending again; an incomplete list is removed.
  bool IsDownOKPubNum(CppSQLite3DB& db, const std::string& downId);
  bool ClearNumsOnEmptyPid(CppSQLite3DB& db);
  // Turns the unresolved numbers of a number-list task (download type 6 or 7) into search expressions of at
  // most 1001 numbers each. keepGoing stands for "not stopped and the task still running".
  bool GetNumbersWithoutPid(CppSQLite3DB& db, int downType, const std::function<bool()>& keepGoing,
                            std::vector<std::string>& batchList);

  // ---- Batches of work ----

  // Appends up to limit pending (0 or 10) documents of downId for the status column.
  bool GetPubNumFromDownID(CppSQLite3DB& db, std::vector<NumberRecord>& numbers, int limit,
                           const std::string& downId, std::string_view column);
  // The same batch for rows stored without dbName and dates, taken from the stored bibliographic records.
  bool GetPubNumFromDownIDBeforeV0_4_8(CppSQLite3DB& db, std::vector<NumberRecord>& numbers, int limit,
                                       const std::string& downId, std::string_view column);
  int CountPendingRows(CppSQLite3DB& db, const std::string& downId, std::string_view column);

  // ---- Storing fetched content ----

  bool UpdateOneAbsToDB(CppSQLite3DB& db, const BibliographicRecord& record, const std::string& downId,
                        const std::string& pid);
  bool UpdateOneAbsFailedToDB(CppSQLite3DB& db, const std::string& downId, const std::string& pid);
  // type: kContentCit or kContentFam.
  bool UpdateOneCitFamToDB(CppSQLite3DB& db, const std::vector<std::string>& list, const std::string& downId,
                           const std::string& pid, int type);
  bool UpdateInsertPrsToDB(CppSQLite3DB& db, const LegalStatusRecord& record, std::string& errorText);
  bool UpdatePrsStatusToDB(CppSQLite3DB& db, const std::string& downId, const LegalStatusRecord& record,
                           int status, std::string& errorText);
  bool UpdatePrsStatusToDBVec(CppSQLite3DB& db, const std::string& downId,
                              const std::vector<NumberRecord>& numbers, int status, std::string& errorText);
  bool UpdateOneXMLStatusToDB(CppSQLite3DB& db, const std::string& downId, const NumberRecord& record,
                              const std::string& path, int status);
  bool UpdateOnePDFToDB(CppSQLite3DB& db, const std::string& downId, const NumberRecord& record,
                        const std::string& path, int status);

  // ---- Progress of a content type ----

  // Rows of downId whose column is not finished: pending (0, 10) or failed (2). -1 on failure.
  int CountUnfinishedRows(CppSQLite3DB& db, const std::string& downId, int type);
  // Rows of downId whose column is failed (2). -1 on failure.
  int CountFailedRows(CppSQLite3DB& db, const std::string& downId, int type);
  // Rows of downId whose column says the service had nothing (3). -1 on failure.
  int CountNotAvailableRows(CppSQLite3DB& db, const std::string& downId, int type);
  // Every row of downId counted by the state of its column of `type`; nothing on failure.
  std::optional<ContentTally> TallyContent(CppSQLite3DB& db, const std::string& downId, int type);
  // The documents of downId without data of `type`, as TallyContent counts them (not available, failed), in
  // list order, at most `limit`; nothing on failure.
  std::optional<std::vector<MissingDocument>> ListMissingDocuments(CppSQLite3DB& db,
                                                                   const std::string& downId, int type,
                                                                   int limit);
  // Makes every failed (2) content column of downId pending again.
  bool ResetFailedRows(CppSQLite3DB& db, const std::string& downId);
  // The done bits of the content types of `content` that the rows show finished: the document list of downId
  // is complete and none of its rows is pending or failed for the type. 0 when the file cannot tell.
  int FinishedContentBits(CppSQLite3DB& db, const std::string& downId, int content);

  // ---- Usage reports waiting for the service ----

  // Stores a report; run inside the transaction of the batch it reports, so that the two stand or fall
  // together.
  bool QueueReport(CppSQLite3DB& db, const QueuedReport& report);
  // The reports of downId not yet accepted, oldest first.
  std::vector<QueuedReport> QueuedReports(CppSQLite3DB& db, const std::string& downId);
  // How many reports of downId wait; 0 when there is no queue, -1 when the file cannot tell.
  int CountQueuedReports(CppSQLite3DB& db, const std::string& downId);
  // Takes a report out of the queue before it is sent: 1 taken, 0 already taken by another sender (it must
  // not be sent a second time), -1 when the queue could not be changed.
  int TakeQueuedReport(CppSQLite3DB& db, int64_t id);

  // ---- Task-manager operations ----

  bool UpdatePidsDBStatusOnNums(CppSQLite3DB& db, const std::string& downId,
                                const std::vector<std::string>& pids, int type, std::string& errorText);
  // 0 on any failure.
  int CountFinishedRows(CppSQLite3DB& db, const std::string& downId, int type);
  // Throws CppSQLite3Exception on failure (an unknown type included); the caller decides what a failed count
  // is.
  int CountSelectedRows(CppSQLite3DB& db, const std::string& downId, int type);
  // Removes a task's data: the package file of a package task (download type 2); otherwise the task's PDF and
  // XML files (as content selects) and its rows in the task database at desFullPath, which itself stays.
  bool DeleteTaskData(int downType, const std::string& downId, int content, const std::string& desFullPath,
                      std::string& errorText);
  // The PDF and XML paths the rows of downId name, as stored, empty ones left out. Throws
  // CppSQLite3Exception when the database cannot be read.
  static std::vector<std::string> FilePathsOf(CppSQLite3DB& db, const std::string& downId);

 private:
  bool stopped() const { return m_stop && m_stop(); }
  void report(const std::string& text, const CppSQLite3Exception& e) {
    m_reporter.ReportErrorLog(text, e.code());
  }
  void deleteNamedFiles(CppSQLite3DB& db, const char* sql, const std::string& downId);
  // Rows of downId whose column of `type` is `state`; -1 on failure, reported under `name`.
  int CountRowsInState(CppSQLite3DB& db, const std::string& downId, int type, int state, const char* name);

  ErrorReporter& m_reporter;
  StopSignal m_stop;
  std::string m_databaseKey;
};

}  // namespace kelda
