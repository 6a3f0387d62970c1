/*
 * Writes what each content step of a download brings back into the task database: the
 * bibliographic record into patent, citation and family lists into patent's citePubNo and
 * familyNo, legal-status entries into patent_prs, and each document's step status (with the file
 * path for XML and PDF) into its down_task row. Each method takes its statement from
 * db.prepareKept, which hands back a reference, and binds every placeholder before running it.
 * Database errors are caught and become a false result, reported through report(), written to
 * errorText, or both. None of these methods opens a transaction, so a failure between two
 * statements keeps the first one's write.
 */
#include <iterator>

#include "storage/task_db_operations.h"
#include "storage/task_db_sql.h"

namespace kelda {

namespace {

// Final statuses of a step. The batch queries pick rows whose status is 0 or 10, so writing any of
// these takes a document out of that step's pending batches.
constexpr int kStatusDone = 1;
constexpr int kStatusFailed = 2;
constexpr int kStatusNothing = 3;

// Joins list fields with ";", for example {"CN1","CN2"} gives "CN1;CN2". One value gives itself,
// and an empty list gives "".
std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ";";
    text += values[i];
  }
  return text;
}

// Binds in the placeholder order of kUpdatePrsStatus (status, down_id, pid). The number of rows
// matched is not checked.
void updatePrsStatus(CppSQLite3Statement& statement, const std::string& downId, const std::string& pid,
                     int status) {
  statement.bindInt(1, status);
  statement.bindText(2, downId);
  statement.bindText(3, pid);
  statement.runUpdate();
}

const char* const kUpdatePrsStatus = "update down_task set bok_prs =? where down_id = ?  and pid = ?";

}  // namespace

// Stores a whole record with replace rather than update, so the patent text trigger logs nothing.
// The record's own pid keys the patent row, while the pid argument picks the down_task row.
bool TaskDbOperations::UpdateOneAbsToDB(CppSQLite3DB& db, const BibliographicRecord& record,
                                        const std::string& downId, const std::string& pid) {
  try {
    auto& replace = db.prepareKept(
        "replace into patent( pid, application_number, publication_number, application_date, "
        "publication_date, "
        "title, mainIpc, ipc, applicant, inventor, priority, agency, agent, addrProvince, addrCity, "
        "addrCounty, "
        "address, patType, iapp, ipub, den, abs, lprs, draws, dbName, tifDistributePath, pages, relevance, "
        "proCode, "
        "appCoun, gazettePath, gazettePage, gazetteCount, statusCode, familyNo, "
        "citePubNo,appResource,categoryType,eupMainIpc,eupIpc) values "
        "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Listed in the statement's column order. Five multi-value fields and eupIpc are joined with
    // ";", and relevance is always stored empty.
    const std::string values[] = {record.pid,
                                  record.application_number,
                                  record.publication_number,
                                  record.application_date,
                                  record.publication_date,
                                  record.title,
                                  record.mainIpc,
                                  joined(record.ipc),
                                  joined(record.applicant),
                                  joined(record.inventor),
                                  joined(record.priority),
                                  record.agency,
                                  joined(record.agent),
                                  record.addrProvince,
                                  record.addrCity,
                                  record.addrCounty,
                                  record.address,
                                  record.patType,
                                  record.iapp,
                                  record.ipub,
                                  record.den,
                                  record.abs,
                                  record.lprs,
                                  record.draws,
                                  record.dbName,
                                  record.tifDistributePath,
                                  record.pages,
                                  std::string(),  // relevance
                                  record.proCode,
                                  record.appCoun,
                                  record.gazettePath,
                                  record.gazettePage,
                                  record.gazetteCount,
                                  record.statusCode,
                                  joined(record.familyNo),
                                  joined(record.citePubNo),
                                  record.appResource,
                                  record.categoryType,
                                  record.eupMainIpc,
                                  joined(record.eupIpc)};
    // Checks only the array's length. The loop bound and the 40 placeholders in the statement must
    // be changed along with it.
    static_assert(std::size(values) == 40);
    for (int index = 0; index < 40; ++index) replace.bindText(index + 1, values[index]);
    replace.runUpdate();

    auto& status = db.prepareKept("update down_task set bok_abs=? where down_id = ? and  pid = ? ");
    status.bindInt(1, kStatusDone);
    status.bindText(2, downId);
    status.bindText(3, pid);
    // True only when exactly one down_task row of this download and pid took the status. The
    // patent row stays written even when no row matched.
    return status.runUpdate() == 1;
  } catch (const CppSQLite3Exception& e) {
    report("UpdateOneAbsToDB failed,ERR:" + e.message(), e);
    return false;
  }
}

// With no record to be had, the abstract, XML, PDF and legal-status steps are all given status 3,
// so none of them is retried. Returns true even when no row matched.
bool TaskDbOperations::UpdateOneAbsFailedToDB(CppSQLite3DB& db, const std::string& downId,
                                              const std::string& pid) {
  try {
    auto& statement = db.prepareKept(
        "update down_task set bok_abs=?,bok_xml = ?,bok_pdf=?, bok_prs=? where down_id = ? and  pid = ? ");
    for (int index = 1; index <= 4; ++index) statement.bindInt(index, kStatusNothing);
    statement.bindText(5, downId);
    statement.bindText(6, pid);
    statement.runUpdate();
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("UpdateOneAbsFailedToDB failed,ERR:" + e.message(), e);
    return false;
  }
}

bool TaskDbOperations::UpdateOneCitFamToDB(CppSQLite3DB& db, const std::vector<std::string>& list,
                                           const std::string& downId, const std::string& pid, int type) {
  // Any type other than citation or family throws, lands in the catch below, is reported, and
  // returns false.
  try {
    const char* storeSql = nullptr;
    const char* statusSql = nullptr;
    if (type == kContentCit) {
      storeSql = "update patent  set citePubNo = ? where pid=?";
      statusSql = "update down_task set bok_cit = ? where down_id= ? and pid=?";
    } else if (type == kContentFam) {
      storeSql = "update patent  set familyNo = ? where pid=?";
      statusSql = "update down_task set bok_fam = ? where down_id= ? and pid=?";
    } else {
      throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unknown content type " + std::to_string(type));
    }
    const std::string text = joined(list);
    // An empty list writes no patent row and marks the step as having nothing.
    int status = kStatusNothing;
    if (!text.empty()) {
      // A task that fetches citations or families without bibliographic data has no record yet to hold them.
      auto& ensure = db.prepareKept("insert or ignore into patent(pid) values (?)");
      ensure.bindText(1, pid);
      ensure.runUpdate();
      auto& store = db.prepareKept(storeSql);
      store.bindText(1, text);
      store.bindText(2, pid);
      // Done when the update reached the patent row, failed otherwise. With the row ensured just
      // above, the failed case is when the update matches no row.
      status = store.runUpdate() == 1 ? kStatusDone : kStatusFailed;
    }
    auto& update = db.prepareKept(statusSql);
    update.bindInt(1, status);
    update.bindText(2, downId);
    update.bindText(3, pid);
    // True only when exactly one down_task row took the status.
    return update.runUpdate() == 1;
  } catch (const CppSQLite3Exception& e) {
    report("UpdateOneCitFamToDB failed,ERR:" + e.message(), e);
    return false;
  }
}

// Each entry replaces any stored entry with the same prs_id and is tied to the record's pid. No
// entries means nothing is written and the result is true. A failure partway keeps the entries
// already written. The step status is written separately by UpdatePrsStatusToDB.
bool TaskDbOperations::UpdateInsertPrsToDB(CppSQLite3DB& db, const LegalStatusRecord& record,
                                           std::string& errorText) {
  try {
    auto& statement = db.prepareKept(
        "replace into patent_prs(prs_id, app_id,code_expl, prs_code, prs_pubdate, prs_appnum,pid)"
        "values(?,?,?,?,?,?,?)");
    for (const auto& entry : record.entries) {
      statement.bindText(1, entry.prs_id);
      statement.bindText(2, entry.app_id);
      statement.bindText(3, entry.code_expl);
      statement.bindText(4, entry.prs_code);
      statement.bindText(5, entry.prs_pubdate);
      statement.bindText(6, entry.prs_appnum);
      statement.bindText(7, record.pid);
      statement.runUpdate();
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = e.message();
    report("UpdateInsertPrsToDB failed,ERR:" + e.message(), e);
    return false;
  }
}

// Unlike the other methods, a failure here goes only into errorText and is not reported.
bool TaskDbOperations::UpdatePrsStatusToDB(CppSQLite3DB& db, const std::string& downId,
                                           const LegalStatusRecord& record, int status,
                                           std::string& errorText) {
  try {
    auto& statement = db.prepareKept(kUpdatePrsStatus);
    updatePrsStatus(statement, downId, record.pid, status);
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = "UpdatePrsStatusToDB failed, errMsg: " + e.message();
    return false;
  }
}

// Gives one status to every document of a batch. If a row fails, the rows before it keep the new
// status and the rest keep their old one.
bool TaskDbOperations::UpdatePrsStatusToDBVec(CppSQLite3DB& db, const std::string& downId,
                                              const std::vector<NumberRecord>& numbers, int status,
                                              std::string& errorText) {
  try {
    auto& statement = db.prepareKept(kUpdatePrsStatus);
    for (const auto& number : numbers) updatePrsStatus(statement, downId, number.pid, status);
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = "UpdatePrsStatusToDBVec failed, errMsg: " + e.message();
    return false;
  }
}

namespace {

// The XML and PDF steps store a file's path and its status in one statement of the same shape.
void setPathAndStatus(CppSQLite3DB& db, const char* sql, const std::string& path, int status,
                      const std::string& downId, const std::string& pid) {
  // Both callers' statements bind in this order: path, status, down_id, pid.
  auto& statement = db.prepareKept(sql);
  statement.bindText(1, path);
  statement.bindInt(2, status);
  statement.bindText(3, downId);
  statement.bindText(4, pid);
  statement.runUpdate();
}

}  // namespace

// True whenever the statement runs, whether or not a row matched. The status is passed through
// unchanged.
bool TaskDbOperations::UpdateOneXMLStatusToDB(CppSQLite3DB& db, const std::string& downId,
                                              const NumberRecord& record, const std::string& path,
                                              int status) {
  try {
    setPathAndStatus(db, "update down_task set xml_path= ?, bok_xml =? where down_id = ?  and pid = ?", path,
                     status, downId, record.pid);
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("UpdateOneXMLStatusToDB failed,[pid]:" + record.pid + ",err:" + e.message(), e);
    return false;
  }
}

// Same as the XML step, but writes pdf_path and bok_pdf.
bool TaskDbOperations::UpdateOnePDFToDB(CppSQLite3DB& db, const std::string& downId,
                                        const NumberRecord& record, const std::string& path, int status) {
  try {
    setPathAndStatus(db, "update down_task set pdf_path= ?, bok_pdf=? where  down_id = ?  and pid = ?", path,
                     status, downId, record.pid);
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("UpdateOnePDFToDB failed,[PublicationNumber]:" + record.pid + "ERR:" + e.message(), e);
    return false;
  }
}

}  // namespace kelda
