#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error_report.h"
#include "storage/content_types.h"
#include "storage/cpp_sqlite3.h"
#include "storage/stop_signal.h"

namespace kelda {

// The status column of a content type ("bok_abs" for 1 and so on), nothing for any other value. Statements
// that name a status column take it from here and nowhere else, so no caller-supplied text reaches SQL.
std::optional<std::string_view> StatusColumnOfType(int type);
// The same table looked up by name: the table's own text when `column` is one of the six, nothing otherwise.
std::optional<std::string_view> KnownStatusColumn(std::string_view column);

// Opens (creating when missing, folders included) a task database on a connection the caller keeps open, and
// brings files of older versions up to the current schema. Failures go to the service error log.
bool OpenTopicDB(const std::string& path, CppSQLite3DB& db, ErrorReporter& reporter);

// The words a task database that is missing or cannot be read is shown with, wherever it is met.
std::string DamagedTaskDbText(const std::string& path);

// Why the task database at `path` cannot serve its task: missing, not a database under this key, damaged,
// or without the task tables. Nothing when it can, and when it is only busy. Reads only; a missing file is
// not created.
std::optional<std::string> TaskDatabaseFault(const std::string& path, const std::string& databaseKey);

// Upgrades of files written before the newer columns existed. Each adds only the columns it does not find; a
// failure is reported and the columns added before it stay.
bool AutoUpdatePatentTBDownTask(CppSQLite3DB& db, ErrorReporter& reporter);
bool AutoUpdateTBPrs(CppSQLite3DB& db, ErrorReporter& reporter);

// Every column of the two document tables, in the order the task database creates them.
inline constexpr std::array<std::string_view, 40> kPatentColumnNames = {
    "pid",
    "application_number",
    "publication_number",
    "application_date",
    "publication_date",
    "title",
    "mainIpc",
    "ipc",
    "applicant",
    "inventor",
    "priority",
    "agency",
    "agent",
    "addrProvince",
    "addrCity",
    "addrCounty",
    "address",
    "patType",
    "iapp",
    "ipub",
    "den",
    "abs",
    "lprs",
    "draws",
    "dbName",
    "tifDistributePath",
    "pages",
    "relevance",
    "proCode",
    "appCoun",
    "gazettePath",
    "gazettePage",
    "gazetteCount",
    "statusCode",
    "familyNo",
    "citePubNo",
    "appResource",
    "categoryType",
    "eupMainIpc",
    "eupIpc",
};
inline constexpr std::array<std::string_view, 23> kDownTaskColumnNames = {
    "down_id",
    "pid",
    "sysid",
    "application_number",
    "publication_number",
    "appDate",
    "pubDate",
    "bok_abs",
    "bok_tiff",
    "bok_xml",
    "bok_prs",
    "bok_pdf",
    "bok_transfer",
    "bok_exploit",
    "bok_preserve",
    "bok_fee",
    "bok_other",
    "bok_cit",
    "bok_fam",
    "xml_path",
    "pdf_path",
    "sum_pages",
    "dbName",
};

// One index per content status column, so the next pending batch of a type is found without a scan.
void CreateStatusIndexes(CppSQLite3DB& db);

// The rowids of patents whose texts were changed in place (an update rather than the engine's replace),
// logged by a trigger into patent_text_changes(id, changed), so that a reader holding texts in memory learns
// which to read again. Inserts and the citation and family updates log nothing. Failures are ignored.
void CreateTextChangeLog(CppSQLite3DB& db);
inline constexpr const char* kTextChangeTable = "patent_text_changes";

// A number raised by everything that writes what the stored summaries count, once it has written (the
// removal of a download's rows, the numbers a task is given, every run as it ends) and by every OpenTopicDB,
// which all writers go through, and the summaries kept with the number they were made at: a summary whose
// number is no longer the database's is not used. Summaries are made only while no run writes the database
// (BrowseIndexUpkeep). Row triggers would do the same for every write but cost a third of the engine's write
// speed. Made by OpenTopicDB; a file from before has neither, and its summaries are counted afresh.
inline constexpr const char* kChangeStampTable = "task_change_stamp";
inline constexpr const char* kSummaryTable = "task_summary";
// Where pages start in a column's order, kept with the summaries (task_summary.h).
inline constexpr const char* kSummaryAnchorTable = "task_summary_anchor";
void CreateChangeStamp(CppSQLite3DB& db);
// Raises the number; false when it could not (also for a file without it).
bool BumpChangeStamp(CppSQLite3DB& db);
// The database's change number; nothing for a file without one.
std::optional<int64_t> ChangeStamp(CppSQLite3DB& db);
// A summary of a download made at the database's current change number, or nothing. Read in the caller's
// transaction, so that it belongs to the state the caller reads.
std::optional<std::string> StoredSummary(CppSQLite3DB& db, const std::string& downId,
                                         const std::string& name);
// Stores a summary made at change number `stamp`; throws CppSQLite3Exception.
void StoreSummary(CppSQLite3DB& db, const std::string& downId, const std::string& name, int64_t stamp,
                  const std::string& value);

// Abstracts are sorted by this many first characters (then by the pid): an index of whole abstracts would
// be as large as the abstracts themselves.
inline constexpr int kAbstractSortPrefix = 32;

// One index per patent column a browse page sorts by, each ending in the pid, so that a page in that order
// reads only its own rows, and the overview's index of the document list. Made once a download has stored
// its records (not at open, so that the engine's writes do not keep them up), in the background
// (BrowseIndexUpkeep); files that have them keep them. Failures are ignored: a file that cannot take them
// browses without them. False when `stop` ended it before the last one.
bool CreateBrowseIndexes(CppSQLite3DB& db, const StopSignal& stop = {});
// The names of those indexes the open database lacks.
std::vector<std::string> MissingBrowseIndexes(CppSQLite3DB& db);
// The patent columns among them whose index is the column itself, then the pid: a walk in such a column's
// order reads the index alone.
const std::vector<std::string_view>& ColumnSortIndexColumns();

}  // namespace kelda
