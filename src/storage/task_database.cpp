#include "storage/task_database.h"

#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace kelda {

namespace {

// Run one by one, in this order, on every open.
const char* const kCreateStatements[] = {
    "create table if not exists down_des([down_id] TEXT PRIMARY KEY, [down_time] TEXT DEFAULT NULL, "
    "[downok_time] TEXT DEFAULT NULL, [down_content] INTEGER DEFAULT 0, [sum] INTEGER DEFAULT 0 NOT NULL);",

    "create table if not exists down_task([down_id] varchar(100), [pid] varchar(100), [sysid] TEXT, "
    "[application_number] TEXT, [publication_number] TEXT, [appDate] TEXT, [pubDate] TEXT, [bok_abs] "
    "INTEGER, "
    "[bok_tiff] INTEGER, [bok_xml] INTEGER, [bok_prs] INTEGER, [bok_pdf] INTEGER, [bok_transfer] INTEGER, "
    "[bok_exploit] INTEGER, [bok_preserve] INTEGER, [bok_fee] INTEGER, [bok_other] INTEGER, [bok_cit] "
    "INTEGER, "
    "[bok_fam] INTEGER, [xml_path] TEXT, [pdf_path] TEXT, [sum_pages] INTEGER, [dbName] TEXT);",

    "create  index  if not exists idxDownTaskDownIdPid on down_task(down_id,pid);",

    "create table if not exists patent([pid] varchar(100) PRIMARY KEY, [application_number] TEXT, "
    "[publication_number] TEXT, [application_date] TEXT, [publication_date] TEXT, [title] TEXT, [mainIpc] "
    "TEXT, "
    "[ipc] TEXT, [applicant] TEXT, [inventor] TEXT, [priority] TEXT, [agency] TEXT, [agent] TEXT, "
    "[addrProvince] TEXT, [addrCity] TEXT, [addrCounty] TEXT, [address] TEXT, [patType] TEXT, [iapp] TEXT, "
    "[ipub] TEXT, [den] TEXT, [abs] TEXT, [lprs] TEXT, [draws] TEXT, [dbName] TEXT, [tifDistributePath] "
    "TEXT, "
    "[pages] TEXT, [relevance] TEXT, [proCode] TEXT, [appCoun] TEXT, [gazettePath] TEXT, [gazettePage] TEXT, "
    "[gazetteCount] TEXT, [statusCode] TEXT, [familyNo] TEXT, [citePubNo] TEXT, [appResource] TEXT, "
    "[categoryType] TEXT, [eupMainIpc] TEXT, [eupIpc] TEXT);",

    "create index if not exists idxPatentPid on patent(pid);",

    "create table if not exists patent_prs([prs_id] TEXT PRIMARY KEY, [app_id] TEXT, [code_expl] TEXT, "
    "[prs_code] TEXT, [prs_pubdate] TEXT, [prs_appnum] TEXT, [pid] TEXT);",

    "create index if not exists idxPatentPrsAppId on patent_prs(app_id);",
};

using ColumnStep = std::pair<const char*, const char*>;

const ColumnStep kDownTaskSteps[] = {
    {"bok_cit", "alter table down_task add column [bok_cit] INTEGER"},
    {"bok_fam", "alter table down_task add column [bok_fam] INTEGER"},
    {"dbName", "alter table down_task add column [dbName] TEXT"},
    {"appDate", "alter table down_task add column [appDate] TEXT"},
    {"pubDate", "alter table down_task add column [pubDate] TEXT"},
};

const ColumnStep kPrsSteps[] = {
    {"pid", "alter table patent_prs add column [pid] TEXT"},
};

std::set<std::string> columnNames(CppSQLite3DB& db, const std::string& pragma) {
  std::set<std::string> names;
  auto query = db.runQuery(pragma);
  const int nameIndex = query.columnIndex("name");
  for (; !query.atEnd(); query.next()) names.insert(query.textAt(nameIndex));
  return names;
}

template <std::size_t N>
bool addMissingColumns(CppSQLite3DB& db, ErrorReporter& reporter, const std::string& pragma,
                       const ColumnStep (&steps)[N], const char* failureText) {
  try {
    const auto existing = columnNames(db, pragma);
    for (const auto& [name, statement] : steps) {
      if (!existing.contains(name)) db.runUpdate(statement);
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    reporter.ReportErrorLog(failureText + e.message(), e.code());
    return false;
  }
}

}  // namespace

std::optional<std::string_view> StatusColumnOfType(int type) {
  if (const auto* content = ContentTypeOfBit(type)) return content->column;
  return std::nullopt;
}

std::optional<std::string_view> KnownStatusColumn(std::string_view column) {
  for (const auto& content : kContentTypes) {
    if (column == content.column) return content.column;
  }
  return std::nullopt;
}

bool AutoUpdatePatentTBDownTask(CppSQLite3DB& db, ErrorReporter& reporter) {
  return addMissingColumns(db, reporter, "PRAGMA table_info(down_task)", kDownTaskSteps,
                           "AutoUpdatePatentTBDownTask failed,ERR:");
}

bool AutoUpdateTBPrs(CppSQLite3DB& db, ErrorReporter& reporter) {
  return addMissingColumns(db, reporter, "PRAGMA table_info(patent_prs)", kPrsSteps,
                           "AutoUpdateTBPrs failed,ERR:");
}

std::string DamagedTaskDbText(const std::string& path) {
  return "任务数据库损坏或缺失：" + path;
}

std::optional<std::string> TaskDatabaseFault(const std::string& path, const std::string& databaseKey) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return "no such file";
  try {
    CppSQLite3DB db(databaseKey);
    db.open(path);
    for (const char* table : {"down_task", "down_des", "patent"}) {
      if (db.runScalar(std::string("select count(*) from sqlite_master where type = 'table' and name = '") +
                       table + "'") == 0)
        return std::string("no such table: ") + table;
    }
    // Counting walks every page of the document list, so a file cut short shows here rather than in the
    // middle of a run or an export.
    db.runScalar("select count(*) from down_task");
    db.runScalar("select max(rowid) from patent");
  } catch (const CppSQLite3Exception& e) {
    // A file busy with another connection is not a damaged one.
    const int primary = e.code() & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return std::nullopt;
    return e.message();
  }
  return std::nullopt;
}

bool OpenTopicDB(const std::string& path, CppSQLite3DB& db, ErrorReporter& reporter) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  if (!existed) {
    const auto slash = path.rfind('/');
    // A folder that cannot be made shows up as the open's own failure just below.
    if (slash != std::string::npos && slash > 0)
      std::filesystem::create_directories(path.substr(0, slash), ec);
  }
  try {
    db.open(path);
    for (const char* statement : kCreateStatements) db.runUpdate(statement);
  } catch (const CppSQLite3Exception& e) {
    reporter.ReportErrorLog("OpenTopicDB failed,sqlitepath:" + path + "ERR:" + e.message(), e.code());
    return false;
  }
  if (existed) {
    // An upgrade that fails leaves an older but usable file; the run goes on with it.
    AutoUpdatePatentTBDownTask(db, reporter);
    AutoUpdateTBPrs(db, reporter);
  }
  CreateStatusIndexes(db);
  CreateTextChangeLog(db);
  CreateChangeStamp(db);
  // Whoever opens a task database this way writes to it: what was summed up before no longer holds.
  if (!BumpChangeStamp(db)) {
    reporter.ReportErrorLog("OpenTopicDB failed,sqlitepath:" + path + "ERR:" + sqlite3_errmsg(db.handle()),
                            sqlite3_errcode(db.handle()));
    return false;
  }
  return true;
}

void CreateStatusIndexes(CppSQLite3DB& db) {
  // Batches ask for the next pending documents of one status column. Without an index on that column every
  // batch walks past all documents finished before it, which makes a long task quadratic. They come after the
  // upgrades because older files gain some of these columns only there; a file without them simply runs
  // without the index.
  for (const auto& entry : kContentTypes) {
    try {
      db.runUpdate("create index if not exists idxDownTaskDownId_" + std::string(entry.column) +
                   " on down_task(down_id," + std::string(entry.column) + ");");
    } catch (const CppSQLite3Exception&) {
    }
  }
}

void CreateTextChangeLog(CppSQLite3DB& db) {
  // Every patent column but the two lists the engine fills in place after the record, which would log a
  // row for every document.
  std::string columns;
  for (const std::string_view column : kPatentColumnNames) {
    if (column == "familyNo" || column == "citePubNo") continue;
    columns += (columns.empty() ? "" : ", ") + std::string(column);
  }
  try {
    db.runUpdate(std::string("create table if not exists ") + kTextChangeTable +
                 "(id integer primary key, changed integer);");
    db.runUpdate("create trigger if not exists trgPatentTextChanged after update of " + columns +
                 " on patent begin insert into " + kTextChangeTable + "(changed) values (new.rowid); end;");
  } catch (const CppSQLite3Exception&) {
  }
}

void CreateChangeStamp(CppSQLite3DB& db) {
  try {
    db.runUpdate(std::string("create table if not exists ") + kChangeStampTable +
                 "(id integer primary key, n integer not null);");
    if (db.runScalar(std::string("select count(*) from ") + kChangeStampTable) == 0)
      db.runUpdate(std::string("insert into ") + kChangeStampTable + "(id, n) values (1, 0);");
    db.runUpdate(std::string("create table if not exists ") + kSummaryTable +
                 "(down_id text not null, name text not null, stamp integer not null, value text, "
                 "primary key(down_id, name));");
    db.runUpdate(
        std::string("create table if not exists ") + kSummaryAnchorTable +
        "(down_id text not null, col text not null, stamp integer not null, position integer not null, "
        "key, pid, primary key(down_id, col, position));");
  } catch (const CppSQLite3Exception&) {
  }
}

bool BumpChangeStamp(CppSQLite3DB& db) {
  try {
    db.runUpdate(std::string("update ") + kChangeStampTable + " set n = n + 1 where id = 1;");
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

std::optional<int64_t> ChangeStamp(CppSQLite3DB& db) {
  try {
    auto query = db.runQuery(std::string("select n from ") + kChangeStampTable + " where id = 1");
    if (query.atEnd()) return std::nullopt;
    return query.int64At(0);
  } catch (const CppSQLite3Exception&) {
    return std::nullopt;  // a file from before the stamp
  }
}

std::optional<std::string> StoredSummary(CppSQLite3DB& db, const std::string& downId,
                                         const std::string& name) {
  const auto stamp = ChangeStamp(db);
  if (!stamp) return std::nullopt;
  try {
    auto statement = db.prepare(std::string("select value from ") + kSummaryTable +
                                " where down_id = ? and name = ? and stamp = ?");
    statement.bindText(1, downId);
    statement.bindText(2, name);
    statement.bindInt64(3, *stamp);
    auto query = statement.runQuery();
    if (query.atEnd()) return std::nullopt;
    return query.textAt(0);
  } catch (const CppSQLite3Exception&) {
    return std::nullopt;
  }
}

void StoreSummary(CppSQLite3DB& db, const std::string& downId, const std::string& name, int64_t stamp,
                  const std::string& value) {
  auto statement = db.prepare(std::string("insert or replace into ") + kSummaryTable +
                              "(down_id, name, stamp, value) values (?, ?, ?, ?)");
  statement.bindText(1, downId);
  statement.bindText(2, name);
  statement.bindInt64(3, stamp);
  statement.bindText(4, value);
  statement.runUpdate();
}

namespace {

// The patent columns with an index of the column itself, then the pid, by the index's name.
struct ColumnSortIndex {
  std::string_view name, column;
};
constexpr ColumnSortIndex kColumnSortIndexes[] = {
    {"idxPatentBrowsePubDate", "publication_date"},
    {"idxPatentBrowseAppDate", "application_date"},
    {"idxPatentBrowsePubNumber", "publication_number"},
    {"idxPatentBrowseAppNumber", "application_number"},
    {"idxPatentBrowseTitle", "title"},
    {"idxPatentBrowseApplicant", "applicant"},
    {"idxPatentBrowseDbName", "dbName"},
    {"idxPatentBrowseMainIpc", "mainIpc"},
    {"idxPatentBrowseIpc", "ipc"},
    {"idxPatentBrowseInventor", "inventor"},
    {"idxPatentBrowseAgency", "agency"},
    {"idxPatentBrowseAgent", "agent"},
    {"idxPatentBrowsePatType", "patType"},
    {"idxPatentBrowseLprs", "lprs"},
    {"idxPatentBrowsePages", "pages"},
    {"idxPatentBrowseAddress", "address"},
};

// The page sorts by every column it shows; the title and the applicant also without regard to case.
// The pid at the end lets the join find the download row from the index alone and gives rows of equal keys
// a fixed order. Abstracts are sorted by their beginning (kAbstractSortPrefix), which keeps their index a
// fraction of the abstracts' size.
const std::vector<std::string>& BrowseIndexDefinitions() {
  static const std::vector<std::string> definitions = [] {
    std::vector<std::string> all;
    for (const auto& index : kColumnSortIndexes)
      all.push_back(std::string(index.name) + " on patent(" + std::string(index.column) + ",pid)");
    all.push_back("idxPatentBrowseTitleNocase on patent(title collate nocase,pid)");
    all.push_back("idxPatentBrowseApplicantNocase on patent(applicant collate nocase,pid)");
    all.push_back("idxPatentBrowseAbs on patent(substr(abs,1," + std::to_string(kAbstractSortPrefix) +
                  "),pid)");
    // The overview counts years and databases from the document list alone.
    all.push_back("idxDownTaskOverview on down_task(down_id,pubDate,appDate,dbName)");
    return all;
  }();
  return definitions;
}

std::string IndexName(const std::string& definition) {
  return definition.substr(0, definition.find(' '));
}

}  // namespace

const std::vector<std::string_view>& ColumnSortIndexColumns() {
  static const std::vector<std::string_view> columns = [] {
    std::vector<std::string_view> all;
    for (const auto& index : kColumnSortIndexes) all.push_back(index.column);
    return all;
  }();
  return columns;
}

std::vector<std::string> MissingBrowseIndexes(CppSQLite3DB& db) {
  std::vector<std::string> missing;
  auto statement = db.prepare("select count(*) from sqlite_master where type = 'index' and name = ?");
  for (const auto& definition : BrowseIndexDefinitions()) {
    statement.bindText(1, IndexName(definition));
    auto query = statement.runQuery();
    if (query.atEnd() || query.int64At(0) == 0) missing.push_back(IndexName(definition));
    query.finish();
    statement.reset();
  }
  return missing;
}

bool CreateBrowseIndexes(CppSQLite3DB& db, const StopSignal& stop) {
  // Each index is its own transaction, so that a writer waiting for the file waits for one index at most,
  // and a stop between two keeps the ones made.
  for (const auto& definition : BrowseIndexDefinitions()) {
    if (stop && stop()) return false;
    try {
      db.runUpdate("create index if not exists " + definition + ";");
    } catch (const CppSQLite3Exception&) {
    }
  }
  return true;
}

}  // namespace kelda
