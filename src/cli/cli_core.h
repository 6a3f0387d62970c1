#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/content_types.h"

// The parts of kelda-cli that neither sign in nor touch the application: the command line, the output forms,
// the content-type selection, the progress text and the exit code of a followed task.
namespace kelda::cli {

enum ExitCode : int {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitNotAvailable =
      3,  // the task finished, but some documents were not available; or an export lacks files
  kExitInterrupted = 130,
  kExitTerminated = 143,
};

enum class OutputFormat { kTable, kJson, kCsv };

// What one invocation asks for. Only the members of its command are filled.
struct Request {
  std::string command;
  // The options kelda-bridge takes too, handed to LoadSettings as they were given.
  std::vector<std::string> settingsArguments;
  OutputFormat format = OutputFormat::kTable;
  int verbosity = 0;  // -1 with --quiet: errors only; 1 with --verbose: the core's diagnostics too

  std::string user;       // login
  bool remember = false;  // login
  bool forget = false;    // logout

  std::string expression;       // search, get
  std::string numbersFile;      // get; "-" for standard input
  int byteCheck = kContentAbs;  // get, export: the content bits of --types
  std::string dbs;              // search, get
  std::string folder;           // get, export: --to
  std::string name;             // get
  bool detach = false;          // get
  int rows = 10;                // search

  std::string which = "all";  // tasks: all, running, done
  std::string taskId;         // pause, resume, rm, wait, browse, export; "ALL" for every task
  bool withData = false;      // rm
  bool yes = false;           // rm --data: without asking

  std::vector<std::string> columns;                          // browse, export
  std::vector<std::pair<std::string, std::string>> filters;  // browse
  std::string order;                                         // browse: "col" or "col desc"
  int page = 1;
  int pageSize = 20;

  std::string statsBy;  // stats: year, appyear, db, applicant, ipc or legal
  int top = 20;         // stats: rows of the ranked groups

  std::string packageId;  // packages --get
  std::string appAction;  // apps: "", "install", "remove"
  std::string appId;      // apps install: the catalogue's id, key or name; apps remove: the installed id
};

// The outcome of reading the command line: a request to run, or an exit code with the text to show (help on
// standard output with 0, a usage error on standard error with 2).
struct ParseOutcome {
  std::optional<Request> request;
  int exitCode = kExitDone;
  std::string out;
  std::string err;
};

ParseOutcome ParseCommandLine(int argc, const char* const* argv);

// "abs,pdf,..." (or "all") as task content bits; nothing, with `errorText`, for an unknown name or an empty
// list.
std::optional<int> ContentBitsOf(const std::string& list, std::string& errorText);
// The bibliographic-CSV column bits of export names ("appNumber,title,..."); nothing for an unknown name.
std::optional<int> ExportColumnBitsOf(const std::vector<std::string>& names, std::string& errorText);

// A listing: named columns and rows of texts, each row as long as the columns.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // Columns whose cells are whole numbers, and columns whose cells are "true" or "false": JSON gives them as
  // numbers and booleans (null for a cell that is none).
  std::vector<std::string> numbers = {};
  std::vector<std::string> flags = {};
};

// table: aligned columns under a heading, widths in terminal cells; json: an array of objects keyed by
// column in camelCase, texts as strings; csv: a heading line and one line per row, fields quoted when they
// need it. Each ends with a newline.
std::string FormatListing(const Table& table, OutputFormat format);
// The search listing: as FormatListing, with the hit count: {"hits": N, "rows": [...]} in JSON, a closing
// "N hits" line under a table; csv stays a plain table, the count going to standard error.
std::string FormatSearchListing(const Table& table, OutputFormat format, unsigned hits);

// A column name as a JSON key: "file_size" and "File size" become "fileSize".
std::string JsonKey(const std::string& column);

// The terminal cells `text` takes: two for East Asian wide and full-width characters, none for combining
// marks and zero-width characters, one for the rest.
std::size_t DisplayWidth(const std::string& text);

// Whether to colour what goes to a terminal: only when it is one, TERM is not "dumb" and NO_COLOR is unset
// or empty.
bool ColourWanted(bool terminal, const std::string& term, const std::string& noColor);

// The name among `names` closest to `word` by edit distance, when close enough to be a likely slip; "" when
// none is.
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

// The program's version, as --version prints it.
const char* Version();

// A task as the task list reports it.
struct TaskRow {
  std::string id;
  std::string downid;
  int status = 0;
  int downType = 0;
  int byteCheck = 0;
  int documents = 0;
  std::string name;
  std::string folder;
  std::string finished;
  bool damaged = false;    // its database is missing or cannot be read
  int reportsWaiting = 0;  // usage reports the service has not accepted yet
  std::string retryAt;     // when a task waiting after an outage is tried again
};
// The rows of a getDownTask answer; nothing when the text is not one.
std::optional<std::vector<TaskRow>> ParseTaskList(const std::string& json);

// The task a user names: the id itself, else the one task whose id starts with the text. Nothing when none
// or more than one match.
std::optional<TaskRow> FindTask(const std::vector<TaskRow>& tasks, const std::string& idOrPrefix,
                                std::string& errorText);

// Documents done and selected of one content type. Done counts every document the task has looked at, also
// those the service had no content of; `unavailable` says how many of those there were, when known.
struct TypeProgress {
  std::string type;
  int done = 0;
  int selected = 0;
  int unavailable = 0;
  int failed = 0;  // given up on after the retries; tried again when the task runs again
  friend bool operator==(const TypeProgress&, const TypeProgress&) = default;
};

// The content type bit of a type's name; nothing for other names ("weekzip").
std::optional<int> ContentBitOfName(const std::string& name);
// What deleting tasks with their data would do, as getDeletePlan answers it.
struct DeletePlan {
  int remove = 0;                    // files that go
  int keep = 0;                      // files that stay because other tasks use them
  std::vector<std::string> keptFor;  // those tasks' names
  int outside = 0;                   // paths outside the tasks' folders, never deleted
};
// Nothing when the text is not such an answer.
std::optional<DeletePlan> ParseDeletePlan(const std::string& json);
// The plan in one sentence, for the question before deleting.
std::string DeletePlanText(const DeletePlan& plan);

// The per-type counts of a getTaskDownloaded answer, for the types selected in `byteCheck`, in the order of
// the content types. Nothing when the text is not such an answer.
std::optional<std::vector<TypeProgress>> ParseTaskCounts(const std::string& json, int byteCheck);

// The exit code of a task that has stopped with `status`: done when completed with every selected document
// of every type; not available when completed with some missing or some the service had no content of;
// failed otherwise.
int ExitCodeOfTask(int status, const std::vector<TypeProgress>& counts);

// Documents per second over a sliding stretch of samples, for the rate and time left of a progress bar.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  void add(Clock::time_point when, int done);
  // Nothing until two samples at least a second apart show progress.
  std::optional<double> perSecond() const;

 private:
  std::vector<std::pair<Clock::time_point, int>> m_samples;
};

// One line of a terminal progress bar: "abs  [#####.....]   12/20    3.1/s  0:03 left".
std::string ProgressBarLine(const TypeProgress& progress, std::optional<double> perSecond, int barWidth);
// One plain line for logs and pipes: "abs 12/20".
std::string ProgressPlainLine(const TypeProgress& progress);

}  // namespace kelda::cli

namespace kelda::cli {

// A task name made safe as one file name: no slashes, no control characters, no leading dot; "task" when
// nothing is left.
std::string FileNameOf(const std::string& name);

// An address of the page's settings (kdconfig.ini): kept when it names its scheme, else taken relative to
// `base`, as the page takes it. Empty when the setting is.
std::string ResolveAddress(const std::string& address, const std::string& base);

// An app the extension-app catalogue offers.
struct CatalogueApp {
  std::string id;  // the catalogue's own "id", when it gives one
  std::string key;
  std::string name;
  std::string author;
  std::string version;
  std::string imgUrl;
  std::string srcZipUrl;
  int64_t fileSize = 0;
};
// The apps of a catalogue answer: a list, or one under "apps" or "results"; entries without a name are left
// out. Nothing when the text is none of these.
std::optional<std::vector<CatalogueApp>> ParseCatalogue(const std::string& json);
// The one app whose id, key or name is `wanted`; nothing, with `errorText`, when none or several are.
std::optional<CatalogueApp> FindCatalogueApp(const std::vector<CatalogueApp>& apps, const std::string& wanted,
                                             std::string& errorText);
// The parameter of downloadExApp for `app`, its package kept in `folder` and unpacked beside it.
std::string ExAppInstallParam(const CatalogueApp& app, const std::string& folder);

// An app of the installed list (getExAppDownloaded).
struct InstalledApp {
  std::string id;
  std::string key;
  std::string name;
  std::string author;
  std::string version;
  int64_t fileSize = 0;
  int64_t localSize = 0;
  std::string zipPath;
  bool complete = false;
};
std::optional<std::vector<InstalledApp>> ParseInstalledApps(const std::string& json);
// The apps listing: the installed apps, then the catalogue's apps not installed under their name, marked
// "available".
Table AppsListing(const std::vector<InstalledApp>& installed, const std::vector<CatalogueApp>& catalogue);

}  // namespace kelda::cli
