/*
 * Fills and checks the number list of a download in a task database. PatPubAppNumToDB stores the
 * documents with every status column pending, and InsertDownIDDes records the download's
 * description with its count. IsDownOKPubNum later compares the stored rows with the listed total
 * to decide whether a list can be reused. Rows stored without a pid are either removed or turned
 * by GetNumbersWithoutPid into quoted search expressions for a further lookup. Failures go to the
 * injected ErrorReporter or into errorText, and the injected stop signal ends long loops early.
 */
#include <utility>

#include "platform/time_text.h"
#include "storage/task_db_operations.h"
#include "storage/task_db_sql.h"

namespace kelda {

namespace {

// Result of PatPubAppNumToDB when storing fails; 0 means success.
constexpr int kPatPubAppNumFailed = 16;
// A batch is closed when it has grown past this many numbers.
constexpr std::size_t kNumbersPerExpression = 1000;

// Status columns made pending again when a stored list is reused. The first ten are the historical set; the
// citation and family columns follow so that their failed documents are fetched again too.
const char* const kResetFailedStatements[] = {
    "update down_task set bok_tiff = 0 where bok_tiff=2",
    "update down_task set bok_abs = 0 where bok_abs=2",
    "update down_task set bok_xml = 0 where bok_xml=2",
    "update down_task set bok_prs = 0 where bok_prs=2",
    "update down_task set bok_pdf = 0 where bok_pdf=2",
    "update down_task set bok_transfer = 0 where bok_transfer=2",
    "update down_task set bok_exploit = 0 where bok_exploit=2",
    "update down_task set bok_preserve = 0 where bok_preserve=2",
    "update down_task set bok_fee = 0 where bok_fee=2",
    "update down_task set bok_other = 0 where bok_other=2",
    "update down_task set bok_cit = 0 where bok_cit=2",
    "update down_task set bok_fam = 0 where bok_fam=2",
};

// Builds heading('n1','n2',...); for heading H and numbers A and B the result is H('A','B'). The
// callers pass only non-empty lists.
std::string expressionOf(const std::string& heading, const std::vector<std::string>& numbers) {
  std::string text = heading + "(";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ",";
    text += "'" + numbers[i] + "'";
  }
  return text + ")";
}

}  // namespace

TaskDbOperations::TaskDbOperations(ErrorReporter& reporter, StopSignal stop, std::string databaseKey)
    : m_reporter(reporter), m_stop(std::move(stop)), m_databaseKey(std::move(databaseKey)) {}

int TaskDbOperations::PatPubAppNumToDB(CppSQLite3DB& db, const std::vector<StoredNumber>& numbers,
                                       const std::string& downId, std::string& errorText) {
  try {
    // The whole list goes into one transaction, so all the inserts are committed together.
    db.runUpdate("BEGIN TRANSACTION;");
    auto insert = db.prepare(
        "insert into down_task( down_id, pid, sysid, application_number, publication_number,appDate,pubDate, "
        " "
        "bok_abs, bok_tiff, bok_xml, "
        "bok_prs,bok_pdf,bok_transfer,bok_exploit,bok_preserve,bok_fee,bok_cit,bok_fam,"
        "bok_other,sum_pages,dbName) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& number : numbers) {
      // A stop ends the loop but still reaches the commit below, so the rows stored so far are
      // kept and 0 is returned.
      if (stopped()) break;
      insert.bindText(1, downId);
      insert.bindText(2, number.pid);
      insert.bindText(3, number.sysid);
      insert.bindText(4, number.application_number);
      insert.bindText(5, number.publication_number);
      insert.bindText(6, number.appDate);
      insert.bindText(7, number.pubDate);
      // Parameters 8 to 19 are the twelve status columns from bok_abs to bok_other, all set to 0
      // so that every content type starts pending.
      for (int index = 8; index <= 19; ++index) insert.bindInt(index, 0);
      insert.bindInt(20, number.sum_pages);
      insert.bindText(21, number.dbName);
      insert.runUpdate();
    }
    db.runUpdate("COMMIT TRANSACTION;");
    return 0;
  } catch (const CppSQLite3Exception& e) {
    // Rows stored before the failure are kept. When the transaction never began (or the commit is what
    // failed) this commit fails too; the original failure is the one worth passing on.
    try {
      db.runUpdate("COMMIT TRANSACTION;");
    } catch (const CppSQLite3Exception&) {
    }
    errorText = "PatPubAppNumToDB failed, error msg:" + e.message();
    return kPatPubAppNumFailed;
  }
}

bool TaskDbOperations::InsertDownIDDes(CppSQLite3DB& db, const std::string& downId, int content, int count) {
  try {
    // replace into overwrites a row that conflicts on a table key instead of failing; down_time is
    // the current time as text from NowText.
    auto statement = db.prepare("replace into down_des(down_id,down_time,down_content,sum) values(?,?,?,?)");
    statement.bindText(1, downId);
    statement.bindText(2, NowText());
    statement.bindInt(3, content);
    statement.bindInt(4, count);
    statement.runUpdate();
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("InsertDownIDDes failed,strDownID:" + downId + "ERR:" + e.message(), e);
    return false;
  }
}

bool TaskDbOperations::IsDownOKPubNum(CppSQLite3DB& db, const std::string& downId) {
  try {
    // Example: 500 rows with a listed total of 500 keep the list. 300 rows against 500 delete both
    // the rows and the description. No rows and a total of 0 delete nothing and still return
    // false.
    const int rows = taskdb::scalarForDownId(db, "select count(*) from down_task where down_id = ?", downId);
    const int sum = taskdb::listedTotal(db, downId);
    if (rows == 0 || sum != rows) {
      if (rows != 0) taskdb::updateForDownId(db, "delete from down_task where down_id = ?", downId);
      if (sum != 0) taskdb::updateForDownId(db, "delete from down_des where down_id = ?", downId);
      return false;
    }
    // These resets apply to every download in the file, not only to downId.
    for (const char* statement : kResetFailedStatements) db.runUpdate(statement);
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("IsDownOKPubNum failed,ERR:" + e.message(), e);
    return false;
  }
}

bool TaskDbOperations::ClearNumsOnEmptyPid(CppSQLite3DB& db) {
  try {
    // Removes the unresolved rows of every download in the file; only empty-string pids match, not
    // NULL ones.
    db.runUpdate("delete from down_task where pid = ''");
    return true;
  } catch (const CppSQLite3Exception& e) {
    report("ClearNumsOnEmptyPid failed,ERR:" + e.message(), e);
    return false;
  }
}

bool TaskDbOperations::GetNumbersWithoutPid(CppSQLite3DB& db, int downType,
                                            const std::function<bool()>& keepGoing,
                                            std::vector<std::string>& batchList) {
  std::string sql;
  std::string heading;
  // Type 6 searches by publication number and type 7 by application number, as the selected column
  // shows; any other type returns false and leaves batchList untouched.
  if (downType == 6) {
    sql = "select publication_number from down_task where pid = ''";
    heading = " 公开（公告）号=";
  } else if (downType == 7) {
    sql = "select application_number  from down_task where pid = ''";
    heading = " 申请号=";
  } else {
    return false;
  }
  try {
    std::vector<std::string> numbers;
    for (auto query = db.runQuery(sql); !query.atEnd(); query.next()) {
      // An empty keepGoing counts as "go on". A stop returns false, and batches already appended
      // to batchList stay there.
      if (keepGoing && !keepGoing()) return false;
      auto number = query.textAt(0);
      // Numbers are quoted in the expression; one carrying a quote is no valid number and would change the
      // expression, so it is left out and stays unresolved.
      if (number.find('\'') != std::string::npos) continue;
      numbers.push_back(std::move(number));
      // A batch closes only once it passes 1000, so full batches hold 1001 numbers: 2500 numbers
      // give batches of 1001, 1001 and 498.
      if (numbers.size() > kNumbersPerExpression) {
        batchList.push_back(expressionOf(heading, numbers));
        numbers.clear();
      }
    }
    if (!numbers.empty()) batchList.push_back(expressionOf(heading, numbers));
    return true;
  } catch (const CppSQLite3Exception&) {
    // Batches appended before the failure stay in batchList.
    return false;
  }
}

}  // namespace kelda
