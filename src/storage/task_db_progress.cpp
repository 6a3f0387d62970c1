// How far each content type of a task has come, and the usage reports that wait for the service.

#include <sstream>

#include "storage/task_db_operations.h"
#include "storage/task_db_sql.h"

namespace kelda {

namespace {

// Created on first use by QueueReport, so the readers below check sqlite_master first and treat a
// missing table as an empty queue.
constexpr const char* kCreateReportQueue =
    "create table if not exists report_queue (id integer primary key autoincrement, down_id text, "
    "content integer, requested text, delivered text, result integer)";

// Comma-joins the numbers: {A, B} becomes "A,B", and an empty list becomes an empty string, which
// Split turns back into an empty list.
std::string Joined(const std::vector<std::string>& numbers) {
  std::string text;
  for (const auto& number : numbers) {
    if (!text.empty()) text += ',';
    text += number;
  }
  return text;
}

// Splits at each comma with getline, so "A,B" gives {A, B}; a trailing comma adds no empty item,
// but two commas in a row yield an empty one between them.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> numbers;
  std::stringstream in(text);
  for (std::string number; std::getline(in, number, ',');) numbers.push_back(number);
  return numbers;
}

}  // namespace

// Unfinished means pending (0), requested again (10) or failed (2); done (1) and not available (3)
// are left out. FinishedContentBits needs this count to be exactly 0, and -1 on failure never
// matches.
int TaskDbOperations::CountUnfinishedRows(CppSQLite3DB& db, const std::string& downId, int type) {
  try {
    return taskdb::scalarForDownId(db,
                                   "select count(*) from down_task where down_id = ? and " +
                                       taskdb::columnOfType(type) + " in (0, 2, 10)",
                                   downId);
  } catch (const CppSQLite3Exception& e) {
    report("CountUnfinishedRows failed,ERR:" + e.message(), e);
    return -1;
  }
}

// state is spliced into the SQL as a number; only CountFailedRows (2) and CountNotAvailableRows
// (3) call this, and name labels the report.
int TaskDbOperations::CountRowsInState(CppSQLite3DB& db, const std::string& downId, int type, int state,
                                       const char* name) {
  try {
    return taskdb::scalarForDownId(db,
                                   "select count(*) from down_task where down_id = ? and " +
                                       taskdb::columnOfType(type) + " = " + std::to_string(state),
                                   downId);
  } catch (const CppSQLite3Exception& e) {
    report(std::string(name) + " failed,ERR:" + e.message(), e);
    return -1;
  }
}

int TaskDbOperations::CountFailedRows(CppSQLite3DB& db, const std::string& downId, int type) {
  return CountRowsInState(db, downId, type, 2, "CountFailedRows");
}

int TaskDbOperations::CountNotAvailableRows(CppSQLite3DB& db, const std::string& downId, int type) {
  return CountRowsInState(db, downId, type, 3, "CountNotAvailableRows");
}

namespace {

// The condition on a row of a download that the service does not have `type` of. The full texts exist or they
// do not; a record type's "nothing" is a real answer unless the document itself is unknown, which a row
// without a pid says.
std::string NotAvailableCondition(const ContentType& content) {
  // Legal status, citations and family are the record types; the full-text types get only the
  // plain state test.
  const bool recordType =
      content.bit == kContentPrs || content.bit == kContentCit || content.bit == kContentFam;
  const std::string column = content.column;
  // Example: bok_cit gives "bok_cit = 3 and ifnull(pid, '') = ''", while bok_pdf gives just
  // "bok_pdf = 3"; ifnull makes a NULL pid count as empty.
  return recordType ? column + " = 3 and ifnull(pid, '') = ''" : column + " = 3";
}

}  // namespace

std::optional<ContentTally> TaskDbOperations::TallyContent(CppSQLite3DB& db, const std::string& downId,
                                                           int type) {
  // An unknown type returns nothing, without a report.
  const auto* content = ContentTypeOfBit(type);
  if (!content) return std::nullopt;
  const std::string column = content->column;
  const std::string unavailable = NotAvailableCondition(*content);
  try {
    // SQLite sums the 0 or 1 of each comparison, so every column counts its matching rows in one
    // pass. A sum over no rows is NULL, hence ifnull, and an aggregate without grouping always
    // yields one row. Example for bok_cit states 1, 3 without pid, 3 with pid, 2 and 0: listed 5,
    // finished 3, notAvailable 1, failed 1, pending 1.
    auto statement = db.prepare("select count(*), ifnull(sum(" + column + " in (1, 3)), 0), ifnull(sum(" +
                                unavailable + "), 0), ifnull(sum(" + column + " = 2), 0), ifnull(sum(" +
                                column + " in (0, 10)), 0) from down_task where down_id = ?");
    statement.bindText(1, downId);
    auto query = statement.runQuery();
    return ContentTally{query.intAt(0), query.intAt(1), query.intAt(2), query.intAt(3), query.intAt(4)};
  } catch (const CppSQLite3Exception& e) {
    report("TallyContent failed,ERR:" + e.message(), e);
    return std::nullopt;
  }
}

std::optional<std::vector<MissingDocument>> TaskDbOperations::ListMissingDocuments(CppSQLite3DB& db,
                                                                                   const std::string& downId,
                                                                                   int type, int limit) {
  const auto* content = ContentTypeOfBit(type);
  if (!content) return std::nullopt;
  const std::string column = content->column;
  try {
    // The third column is 1 for a failed row and 0 for a not-available one and becomes
    // MissingDocument::failed; ordering by rowid follows insertion order, and in SQLite a negative
    // limit means no limit.
    auto statement = db.prepare("select publication_number, application_number, " + column +
                                " = 2 from down_task where down_id = ? and (" + column + " = 2 or (" +
                                NotAvailableCondition(*content) + ")) order by rowid limit ?");
    statement.bindText(1, downId);
    statement.bindInt(2, limit);
    std::vector<MissingDocument> documents;
    for (auto query = statement.runQuery(); !query.atEnd(); query.next())
      documents.push_back({query.textAt(0), query.textAt(1), query.intAt(2) != 0});
    return documents;
  } catch (const CppSQLite3Exception& e) {
    report("ListMissingDocuments failed,ERR:" + e.message(), e);
    return std::nullopt;
  }
}

bool TaskDbOperations::ResetFailedRows(CppSQLite3DB& db, const std::string& downId) {
  try {
    // One update per content type with no surrounding transaction, so a failure leaves the columns
    // before it already reset; states 10 and 3 are not touched.
    for (const auto& type : kContentTypes) {
      const std::string column = type.column;
      taskdb::updateForDownId(
          db, "update down_task set " + column + " = 0 where down_id = ? and " + column + " = 2", downId);
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("ResetFailedRows failed,ERR:" + e.message(), e);
    return false;
  }
}

int TaskDbOperations::FinishedContentBits(CppSQLite3DB& db, const std::string& downId, int content) {
  try {
    const int rows = taskdb::scalarForDownId(db, "select count(*) from down_task where down_id = ?", downId);
    const int listed = taskdb::listedTotal(db, downId);
    // Rows of a list still being built say nothing about the documents not yet listed.
    if (rows == 0 || listed != rows) return 0;
    int done = 0;
    for (const auto& type : kContentTypes) {
      if ((content & type.bit) == 0) continue;
      // CountUnfinishedRows reports its own failure and returns -1, which leaves that type's done
      // bit unset. Example: content with PDF and XML where two XML rows failed sets only the PDF
      // done bit.
      if (CountUnfinishedRows(db, downId, type.bit) == 0) done |= type.doneBit;
    }
    return done;
  } catch (const CppSQLite3Exception& e) {
    report("FinishedContentBits failed,ERR:" + e.message(), e);
    return 0;
  }
}

bool TaskDbOperations::QueueReport(CppSQLite3DB& db, const QueuedReport& queued) {
  try {
    // Creating the table here keeps its creation inside the caller's transaction with the batch;
    // once the table exists this does nothing.
    db.runUpdate(kCreateReportQueue);
    auto statement = db.prepare(
        "insert into report_queue (down_id, content, requested, delivered, result) values (?, ?, ?, ?, ?)");
    statement.bindText(1, queued.downId);
    statement.bindInt(2, queued.content);
    statement.bindText(3, Joined(queued.requested));
    statement.bindText(4, Joined(queued.delivered));
    statement.bindInt(5, queued.result);
    statement.runUpdate();
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("QueueReport failed,ERR:" + e.message(), e);
    return false;
  }
}

std::vector<QueuedReport> TaskDbOperations::QueuedReports(CppSQLite3DB& db, const std::string& downId) {
  std::vector<QueuedReport> reports;
  try {
    // A file without the queue table has nothing waiting.
    if (db.runScalar("select count(*) from sqlite_master where type = 'table' and name = 'report_queue'") ==
        0)
      return reports;
    auto statement = db.prepare(
        "select id, content, requested, delivered, result from report_queue where down_id = ? order by id");
    statement.bindText(1, downId);
    // Ordering by the autoincrement id returns the oldest report first.
    for (auto query = statement.runQuery(); !query.atEnd(); query.next()) {
      QueuedReport queued;
      queued.id = query.int64At(0);
      queued.downId = downId;
      queued.content = query.intAt(1);
      queued.requested = Split(query.textAt(2));
      queued.delivered = Split(query.textAt(3));
      queued.result = query.intAt(4);
      reports.push_back(std::move(queued));
    }
  } catch (const CppSQLite3Exception& e) {
    // The error is reported and the reports read so far are returned, so an empty result can also
    // mean a failure.
    report("QueuedReports failed,ERR:" + e.message(), e);
  }
  return reports;
}

int TaskDbOperations::CountQueuedReports(CppSQLite3DB& db, const std::string& downId) {
  try {
    if (db.runScalar("select count(*) from sqlite_master where type = 'table' and name = 'report_queue'") ==
        0)
      return 0;
    return taskdb::scalarForDownId(db, "select count(*) from report_queue where down_id = ?", downId);
  } catch (const CppSQLite3Exception& e) {
    report("CountQueuedReports failed,ERR:" + e.message(), e);
    return -1;
  }
}

int TaskDbOperations::TakeQueuedReport(CppSQLite3DB& db, int64_t id) {
  try {
    auto statement = db.prepare("delete from report_queue where id = ?");
    statement.bindInt64(1, id);
    // The row count decides who sends it: of two senders reading the same queue only one removes the row.
    return statement.runUpdate() == 1 ? 1 : 0;
  } catch (const CppSQLite3Exception& e) {
    report("TakeQueuedReport failed,ERR:" + e.message(), e);
    return -1;
  }
}

}  // namespace kelda
