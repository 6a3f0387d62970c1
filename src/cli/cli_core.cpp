/*
 * Parses the command line into a Request, turns the host's JSON into the rows, counts and delete
 * plans the commands use, and formats what they print. ParseCommandLine builds the CLI11 command
 * tree, catches a mistyped command before CLI11 does, then checks combinations CLI11 cannot
 * express and converts option text such as content types, filters and sort into request fields.
 * FormatListing renders one Table as aligned text, CSV or JSON; DisplayWidth measures UTF-8 text
 * in terminal columns for that alignment. RateMeter keeps a sliding window of progress samples,
 * whose rate ProgressBarLine turns into speed and time left.
 */
#include "cli/cli_core.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "engine/task_tables.h"
#include "platform/text.h"
#include "shell/json_text.h"

namespace kelda::cli {

namespace {

struct NamedBit {
  const char* name;
  int bit;
};

// The task's content types by their keys, in the order of the content-type table.
constexpr auto kContentNames = [] {
  // Built at compile time from kContentTypes, so a content type added to that table is accepted by
  // --types with no change here.
  std::array<NamedBit, kContentTypes.size()> names{};
  for (std::size_t i = 0; i < kContentTypes.size(); ++i)
    names[i] = {kContentTypes[i].key, kContentTypes[i].bit};
  return names;
}();

// The columns of the bibliographic CSV by the names the browse uses; "more" stands for the group of less
// used columns.
constexpr NamedBit kExportColumnNames[] = {
    {"appNumber", 0x1},    {"pubNumber", 0x2},    {"appDate", 0x4},
    {"pubDate", 0x8},      {"title", 0x10},       {"abs", 0x20},
    {"mainIpc", 0x40},     {"ipc", 0x80},         {"applicant", 0x100},
    {"inventor", 0x200},   {"agent", 0x400},      {"agency", 0x800},
    {"patType", 0x1000},   {"status", 0x2000},    {"lprs", 0x4000},
    {"citePubNo", 0x8000}, {"familyNo", 0x10000}, {"more", static_cast<int>(0x80000000u)},
};

// Splits on commas and trims blanks and tabs around each item, dropping empty items: " abs, ,pdf "
// gives {"abs", "pdf"}.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(list);
  while (std::getline(in, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// ORs the bits of the named entries; "all" ORs every bit of the table. Duplicates are harmless
// because OR is idempotent. The first unknown name stops the parse with a message listing the
// known names, and an empty list is an error, not zero bits.
template <typename NamedBits>
std::optional<int> BitsOf(const std::vector<std::string>& names, const NamedBits& table, const char* what,
                          std::string& errorText) {
  int bits = 0;
  for (const auto& name : names) {
    if (name == "all") {
      for (const auto& entry : table) bits |= entry.bit;
      continue;
    }
    const auto found = std::find_if(std::begin(table), std::end(table),
                                    [&](const NamedBit& entry) { return name == entry.name; });
    if (found == std::end(table)) {
      std::string known;
      for (const auto& entry : table) known += (known.empty() ? "" : ",") + std::string(entry.name);
      errorText = std::string("unknown ") + what + " '" + name + "' (known: " + known + ", all)";
      return std::nullopt;
    }
    bits |= found->bit;
  }
  if (names.empty()) {
    errorText = std::string("no ") + what + " given";
    return std::nullopt;
  }
  return bits;
}

// Quotes only when a comma, quote, CR or LF occurs, doubling each quote: a"b becomes "a""b", while
// abc stays as it is.
std::string CsvCell(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Absent members give empty text or zero, so a partial task object still yields a row rather than
// failing the listing.
TaskRow TaskRowOf(const Poco::JSON::Object& task) {
  TaskRow row;
  row.id = JsonMemberText(task, "id").value_or("");
  row.downid = JsonMemberText(task, "downid").value_or("");
  row.status = JsonMemberCount(task, "downStatus").value_or(0);
  row.downType = JsonMemberCount(task, "downType").value_or(0);
  row.byteCheck = JsonMemberCount(task, "byteCheck").value_or(0);
  row.documents = JsonMemberCount(task, "sumPat").value_or(0);
  row.name = JsonMemberText(task, "fileDes").value_or("");
  row.folder = JsonMemberText(task, "desFullPath").value_or("");
  row.finished = JsonMemberText(task, "downOKTime").value_or("");
  row.damaged = JsonMemberFlag(task, "damaged");
  row.reportsWaiting = JsonMemberCount(task, "reportsWaiting").value_or(0);
  row.retryAt = JsonMemberText(task, "retryAt").value_or("");
  return row;
}

// "done" is every document looked at; those of them the service does not have are counted apart.
TypeProgress TypeProgressOf(const Poco::JSON::Object& type) {
  return {JsonMemberText(type, "typeName").value_or(""), JsonMemberCount(type, "sumOK").value_or(0),
          JsonMemberCount(type, "sumSel").value_or(0), JsonMemberCount(type, "sumNA").value_or(0),
          JsonMemberCount(type, "sumFail").value_or(0)};
}

// Rounds to whole seconds and shows hours only from one hour on: 125 s gives "2:05", 3725 s gives
// "1:02:05".
std::string Clock(double seconds) {
  const long total = std::lround(seconds);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

// values[name] creates each map entry before CLI11 binds to it, so every settings option has an
// entry even when unused; ParseCommandLine later forwards only the non-empty ones.
void AddSettingsOptions(CLI::App& app, std::map<std::string, std::string>& values) {
  for (const char* name : {"--open-api", "--download-service", "--data-dir", "--config"}) {
    const char* help = std::string(name) == "--open-api"           ? "open-API base URL"
                       : std::string(name) == "--download-service" ? "download-service base URL"
                       : std::string(name) == "--data-dir" ? "folder of Kelda's data (databases, logs)"
                                                           : "settings file (INI)";
    app.add_option(name, values[name], help)
        ->option_text(std::string(name) == "--data-dir" ? "DIR"
                      : std::string(name) == "--config" ? "FILE"
                                                        : "URL");
  }
}

// The options of the program itself that take a value, for finding the command among the arguments.
constexpr const char* kValueOptions[] = {"--open-api", "--download-service", "--data-dir", "--config",
                                         "--format"};

// The command a person typed: the first argument that is neither an option nor an option's value; "" when
// there is none, or when help or the version is asked for first.
std::string TypedCommand(int argc, const char* const* argv) {
  // Value options skip their following argument, so in "kelda-cli --data-dir /x tsks" the command
  // found is "tsks", not "/x". Options that take no value, such as -q, are skipped alone.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h" || argument == "--version") return "";
    // After "--" the next argument is taken as the command even if it begins with a dash.
    if (argument == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (argument.empty() || argument[0] != '-') return argument;
    if (std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                     [&](const char* option) { return argument == option; }) != std::end(kValueOptions))
      ++i;
  }
  return "";
}

// Code points in these ranges are counted as two terminal columns by DisplayWidth.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Control characters and combining or invisible marks in these ranges take no column.
bool IsZeroWidth(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x0300 && c <= 0x036F) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x2060 && c <= 0x2064) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF;
}

// Each object keeps its keys in column order, named by JsonKey. Number columns become 64-bit
// integers only when the whole cell parses; flag columns become booleans only for exactly "true"
// or "false". Empty or malformed cells in those columns become JSON null, and a row shorter than
// the columns gets empty cells.
Poco::JSON::Array JsonRows(const Table& table) {
  const auto among = [](const std::vector<std::string>& names, const std::string& column) {
    return std::find(names.begin(), names.end(), column) != names.end();
  };
  Poco::JSON::Array rows;
  for (const auto& row : table.rows) {
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const std::string& column = table.columns[i];
      const std::string cell = i < row.size() ? row[i] : std::string();
      Poco::Dynamic::Var value = cell;
      if (among(table.numbers, column)) {
        long long number = 0;
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), number);
        value = error == std::errc() && end == cell.data() + cell.size() && !cell.empty()
                    ? Poco::Dynamic::Var(static_cast<Poco::Int64>(number))
                    : Poco::Dynamic::Var();
      } else if (among(table.flags, column)) {
        value = cell == "true"    ? Poco::Dynamic::Var(true)
                : cell == "false" ? Poco::Dynamic::Var(false)
                                  : Poco::Dynamic::Var();
      }
      object->set(JsonKey(column), value);
    }
    rows.add(object);
  }
  return rows;
}

}  // namespace

const char* Version() {
  return "kelda-cli " KELDA_VERSION;
}

std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length is read from the lead byte; a stray continuation byte (0x80–0xBF) is
    // treated as a one-byte character.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A single byte, or a sequence cut off by the end of the text, counts one column if printable;
    // control bytes count zero.
    if (length == 1 || i + length > text.size()) {
      width += lead >= 0x20 && lead != 0x7F ? 1 : 0;
      ++i;
      continue;
    }
    // Example: "é" is C3 A9; the mask is 0x7F >> 2 = 0x1F, giving 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9, which is one column wide.
    char32_t point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    width += IsZeroWidth(point) ? 0 : IsWide(point) ? 2 : 1;
    i += length;
  }
  return width;
}

bool ColourWanted(bool terminal, const std::string& term, const std::string& noColor) {
  return terminal && term != "dumb" && noColor.empty();
}

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
  std::string nearest;
  // The distance must stay below a third of the word's length plus one, at least 2: a 4-letter
  // word accepts distance 1, and a 9-letter word accepts up to 3. Ties keep the earlier name, and
  // no name close enough gives "".
  std::size_t best = std::max<std::size_t>(1, word.size() / 3) + 1;
  for (const auto& name : names) {
    const std::size_t distance = EditDistance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

// Separators are dropped and the next letter upper-cased: "pub_number" gives "pubNumber", "Pub
// Date" gives "pubDate". The first character is lower-cased, and leading separators set no
// upper-case because the key is still empty.
std::string JsonKey(const std::string& column) {
  std::string key;
  bool upper = false;
  for (const char c : column) {
    if (c == '_' || c == ' ' || c == '-') {
      upper = !key.empty();
      continue;
    }
    if (key.empty())
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else
      key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return key;
}

std::optional<int> ContentBitsOf(const std::string& list, std::string& errorText) {
  return BitsOf(SplitList(list), kContentNames, "content type", errorText);
}

// Accepts both repeated --cols and comma-joined values, since each item is split again.
std::optional<int> ExportColumnBitsOf(const std::vector<std::string>& names, std::string& errorText) {
  std::vector<std::string> split;
  for (const auto& name : names) {
    for (auto& item : SplitList(name)) split.push_back(std::move(item));
  }
  return BitsOf(split, kExportColumnNames, "column", errorText);
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv) {
  Request request;
  std::map<std::string, std::string> settingValues;
  std::string format = "table";
  std::string types = "abs";
  std::vector<std::string> filters;
  std::string sort;
  bool all = false, running = false, done = false;

  CLI::App app{
      "kelda-cli: Kelda's download tasks from a terminal or a script.\n"
      "Sign in once with `kelda-cli login`; the other commands use that sign-in.\n"
      "Exit codes: 0 done, 1 failed, 2 usage error, 3 finished with documents not available, "
      "130 interrupted (SIGINT), 143 terminated (SIGTERM).",
      "kelda-cli"};
  // Exactly one subcommand is required; the global options are defined on the root app.
  app.require_subcommand(1);
  app.set_version_flag("--version", Version(), "print the version and exit");
  AddSettingsOptions(app, settingValues);
  bool quiet = false, verbose = false;
  // --verbose excludes --quiet, so the verbosity computed after parsing is never ambiguous.
  auto* quietFlag =
      app.add_flag("--quiet,-q", quiet, "errors only: no progress and no notes on standard error");
  app.add_flag("--verbose,-v", verbose, "also the core's own diagnostics (failed requests and retries)")
      ->excludes(quietFlag);
  app.add_option("--format", format, "form of listings: table, json (stable, for scripts) or csv")
      ->check(CLI::IsMember({"table", "json", "csv"}));
  app.footer("Example: kelda-cli login demo && kelda-cli get 'sample=50' --types abs,pdf --to ~/patents");

  auto* login =
      app.add_subcommand("login", "sign in; the password comes from KELDA_PASSWORD, the keyring or a prompt");
  login->add_option("user", request.user, "user name (default: the last one signed in)");
  login->add_flag("--remember", request.remember, "keep the password in the keyring for later commands");
  login->footer("Example: KELDA_PASSWORD=... kelda-cli login demo --remember");

  auto* logout = app.add_subcommand("logout", "forget the sign-in");
  logout->add_flag("--forget", request.forget, "also remove the remembered password from the keyring");
  logout->footer("Example: kelda-cli logout --forget");

  auto* search = app.add_subcommand("search", "hit count and the first rows of a search expression");
  search->add_option("expression", request.expression, "search expression")->required();
  search->add_option("--dbs", request.dbs, "databases to search (comma-separated)");
  search->add_option("--rows", request.rows, "rows to show")->check(CLI::Range(0, 3000));
  search->footer("Example: kelda-cli search 'sample=100' --rows 5");

  auto* get = app.add_subcommand("get", "make a download task and follow it until it ends");
  auto* expressionOption = get->add_option("expression", request.expression, "search expression");
  auto* numbersOption = get->add_option("--numbers", request.numbersFile,
                                        "file of publication numbers, one a line; - for stdin")
                            ->option_text("FILE");
  // The expression and --numbers exclude each other here; the case of neither given is checked
  // after parsing.
  expressionOption->excludes(numbersOption);
  get->add_option("--types", types, "content types: abs,xml,pdf,prs,cit,fam or all")->default_str("abs");
  get->add_option("--dbs", request.dbs, "databases to search (comma-separated)");
  get->add_option("--to", request.folder, "folder of the task's data")->option_text("DIR");
  get->add_option("--name", request.name, "name of the task");
  get->add_flag("--detach", request.detach, "make the task and return at once");
  get->footer("Example: kelda-cli get 'sample=200' --types abs,pdf --to ~/patents --name demo");

  auto* tasks = app.add_subcommand("tasks", "list the tasks");
  auto* allFlag = tasks->add_flag("--all", all, "every task (the default)");
  auto* runningFlag = tasks->add_flag("--running", running, "tasks not finished");
  auto* doneFlag = tasks->add_flag("--done", done, "completed tasks");
  // Of --all, --running and --done at most one may be given; the selection is read from these
  // flags after parsing.
  allFlag->excludes(runningFlag)->excludes(doneFlag);
  runningFlag->excludes(doneFlag);
  tasks->footer("Example: kelda-cli tasks --running --format json");

  const auto addTaskId = [&](CLI::App* command, const char* help) {
    command->add_option("id", request.taskId, help)->required();
  };
  auto* pause = app.add_subcommand("pause", "pause a task");
  addTaskId(pause, "task id (or its start), ALL for every task");
  pause->footer("Example: kelda-cli pause ALL");
  auto* resume = app.add_subcommand("resume", "let a paused task run again");
  addTaskId(resume, "task id (or its start), ALL for every task");
  resume->footer("Example: kelda-cli resume 3f2a");
  auto* rm = app.add_subcommand("rm", "delete a task");
  addTaskId(rm, "task id (or its start), ALL for every task");
  rm->add_flag("--data", request.withData,
               "also delete the downloaded files no other task uses (asks first at a terminal)");
  rm->add_flag("--yes", request.yes, "with --data: delete without asking");
  rm->footer("Example: kelda-cli rm 3f2a --data --yes");
  auto* wait = app.add_subcommand("wait", "follow a task until it ends, as get does");
  addTaskId(wait, "task id (or its start)");
  wait->footer("Example: kelda-cli wait 3f2a");
  auto* show = app.add_subcommand("show", "a task's fields, message and counts per content type");
  addTaskId(show, "task id (or its start)");
  show->footer("Example: kelda-cli show 3f2a --format json");

  auto* browse = app.add_subcommand("browse", "list the documents of a task");
  addTaskId(browse, "task id (or its start)");
  browse->add_option("--cols", request.columns, "columns (comma-separated)")->delimiter(',');
  browse->add_option("--filter", filters, "only rows whose column contains the text")
      ->option_text("COL=TEXT");
  browse->add_option("--sort", sort, "order by a column, descending with :desc")->option_text("COL[:desc]");
  browse->add_option("--page", request.page, "page number, from 1")->check(CLI::PositiveNumber);
  browse->add_option("--page-size", request.pageSize, "rows per page")->check(CLI::Range(1, 10000));
  browse->footer(
      "Example: kelda-cli browse 3f2a --cols pubNumber,title --filter title=battery --sort pubDate:desc");

  auto* stats =
      app.add_subcommand("stats", "count a task's documents by year, database, applicant, class...");
  addTaskId(stats, "task id (or its start)");
  stats->add_option("--by", request.statsBy, "what to count by")
      ->required()
      ->check(CLI::IsMember({"year", "appyear", "db", "applicant", "ipc", "legal"}))
      ->option_text("year|appyear|db|applicant|ipc|legal");
  stats->add_option("--top", request.top, "rows of the applicant, ipc and legal lists")
      ->check(CLI::Range(1, 100000));
  stats->footer("Example: kelda-cli stats 3f2a --by applicant --top 10 --format csv");

  auto* exportCommand = app.add_subcommand("export", "export a task's documents to a folder");
  addTaskId(exportCommand, "task id (or its start)");
  exportCommand->add_option("--to", request.folder, "target folder")->required()->option_text("DIR");
  exportCommand->add_option("--types", types, "content types: abs (CSV), prs (CSV), pdf, xml or all")
      ->default_str("abs");
  exportCommand->add_option("--cols", request.columns, "CSV columns (comma-separated)")->delimiter(',');
  exportCommand->footer("Example: kelda-cli export 3f2a --to ~/export --types abs,pdf");

  auto* packages = app.add_subcommand("packages", "weekly-update packages");
  packages->add_option("--get", request.packageId, "download the package with this id and follow it");
  packages->add_option("--to", request.folder, "folder of the package")->option_text("DIR");
  packages->footer("Example: kelda-cli packages --format csv");

  auto* apps = app.add_subcommand(
      "apps", "extension apps: the installed ones and those the catalogue offers; install or remove one");
  apps->add_option("action", request.appAction, "install (from the catalogue) or remove (an installed app)")
      ->check(CLI::IsMember({"install", "remove"}));
  apps->add_option("appid", request.appId,
                   "install: the app's name or key in the catalogue; remove: the installed app's id");
  apps->footer(
      "Example: kelda-cli apps install kelda-viewer && kelda-cli apps --format json && kelda-cli apps remove "
      "1");

  auto* quota = app.add_subcommand("quota", "download counters and limits");
  quota->footer("Example: kelda-cli quota --format json");

  // --format belongs to every listing; it is accepted after the command too.
  for (auto* command : app.get_subcommands({})) command->fallthrough();

  ParseOutcome outcome;
  const auto usage = [&](const std::string& text) {
    outcome.exitCode = kExitUsage;
    outcome.err = "kelda-cli: " + text + "\nRun with --help for more information.\n";
    return outcome;
  };
  // CLI11 would only say that a command is required; a person who mistyped one is better told which.
  if (const std::string typed = TypedCommand(argc, argv); !typed.empty()) {
    std::vector<std::string> names;
    for (const auto* command : app.get_subcommands({})) names.push_back(command->get_name());
    if (std::find(names.begin(), names.end(), typed) == names.end()) {
      const std::string nearest = NearestName(typed, names);
      return usage("unknown command " + typed + (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out, err;
    // app.exit writes help, version or the error text into the streams; its code 0 for help and
    // version becomes kExitDone, and every other code becomes the usage code.
    const int code = app.exit(error, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    // Messages not already prefixed get the program name, so every error line starts the same way.
    if (!outcome.err.empty() && outcome.err.rfind("kelda-cli: ", 0) != 0)
      outcome.err = "kelda-cli: " + outcome.err;
    outcome.exitCode = code == 0 ? kExitDone : kExitUsage;
    return outcome;
  }

  // require_subcommand(1) guarantees exactly one parsed subcommand here.
  request.command = app.get_subcommands().front()->get_name();
  request.verbosity = quiet ? -1 : verbose ? 1 : 0;
  // Only settings given on the command line are passed on, as name/value pairs in map order
  // (alphabetical), and Cli::connect appends them to the host's arguments.
  for (const auto& [name, value] : settingValues) {
    if (value.empty()) continue;
    request.settingsArguments.push_back(name);
    request.settingsArguments.push_back(value);
  }
  request.format = format == "json"  ? OutputFormat::kJson
                   : format == "csv" ? OutputFormat::kCsv
                                     : OutputFormat::kTable;
  // --types defaults to "abs" and is turned into the request's byteCheck bits only for the two
  // commands that take it.
  if (request.command == "get" || request.command == "export") {
    std::string errorText;
    const auto bits = ContentBitsOf(types, errorText);
    if (!bits) return usage(errorText);
    request.byteCheck = *bits;
  }
  if (request.command == "get" && request.expression.empty() && request.numbersFile.empty())
    return usage("get needs a search expression or --numbers FILE");
  // With neither --running nor --done, the listing is "all".
  if (request.command == "tasks") request.which = running ? "running" : done ? "done" : "all";
  if (request.command == "wait" || request.command == "show" || request.command == "browse" ||
      request.command == "export" || request.command == "stats") {
    if (request.taskId == "ALL") return usage(request.command + " takes one task, not ALL");
  }
  // Splits at the first '=', so "title=a=b" filters title on "a=b". An empty column is rejected,
  // while empty text is accepted.
  for (const auto& filter : filters) {
    const auto equals = filter.find('=');
    if (equals == std::string::npos || equals == 0) return usage("--filter takes COL=TEXT, not " + filter);
    request.filters.emplace_back(filter.substr(0, equals), filter.substr(equals + 1));
  }
  // "pubDate:desc" gives "pubDate desc"; "pubDate" and "pubDate:asc" both give "pubDate",
  // ascending by default.
  if (!sort.empty()) {
    const auto colon = sort.find(':');
    const std::string column = sort.substr(0, colon);
    const std::string direction = colon == std::string::npos ? "" : sort.substr(colon + 1);
    if (column.empty() || (direction != "" && direction != "desc" && direction != "asc"))
      return usage("--sort takes COL or COL:desc, not " + sort);
    request.order = direction == "desc" ? column + " desc" : column;
  }
  // An action without an id is refused; an id without an action is passed on unchanged.
  if (request.command == "apps" && !request.appAction.empty() && request.appId.empty())
    return usage("apps " + request.appAction + " needs the app's id");
  outcome.request = std::move(request);
  return outcome;
}

std::string FormatListing(const Table& table, OutputFormat format) {
  std::string text;
  switch (format) {
    case OutputFormat::kJson:
      return JsonString(JsonRows(table)) + "\n";
    case OutputFormat::kCsv: {
      const auto line = [](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + CsvCell(cells[i]);
        return out + "\n";
      };
      text = line(table.columns);
      for (const auto& row : table.rows) text += line(row);
      return text;
    }
    case OutputFormat::kTable: {
      // Widths start from the headers and grow to the widest cell; cells past the last column are
      // ignored.
      std::vector<std::size_t> widths;
      for (const auto& column : table.columns) widths.push_back(DisplayWidth(column));
      for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
          widths[i] = std::max(widths[i], DisplayWidth(row[i]));
      }
      const auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < widths.size(); ++i) {
          const std::string cell = i < cells.size() ? cells[i] : std::string();
          out += cell;
          // The last column is not padded, so lines carry no trailing blanks.
          if (i + 1 < widths.size()) out += std::string(widths[i] - DisplayWidth(cell) + 2, ' ');
        }
        return out + "\n";
      };
      text = line(table.columns);
      for (const auto& row : table.rows) text += line(row);
      return text;
    }
  }
  return text;
}

// The hit count is a member of the JSON object and a trailing line in the table; CSV carries only
// the rows, so that its output stays plain CSV.
std::string FormatSearchListing(const Table& table, OutputFormat format, unsigned hits) {
  switch (format) {
    case OutputFormat::kJson: {
      Poco::JSON::Object listing(Poco::JSON_PRESERVE_KEY_ORDER);
      listing.set("hits", static_cast<Poco::UInt64>(hits));
      listing.set("rows", JsonRows(table));
      return JsonString(listing) + "\n";
    }
    case OutputFormat::kTable:
      return FormatListing(table, format) + std::to_string(hits) + " hits\n";
    case OutputFormat::kCsv:
      break;
  }
  return FormatListing(table, format);
}

std::optional<std::vector<TaskRow>> ParseTaskList(const std::string& json) {
  return JsonListOf(json, "results", TaskRowOf);
}

// An exact id wins even when it is also the prefix of other ids. Otherwise the prefix must match
// exactly one task: two matches, no match, or an empty prefix fail with a message in errorText.
std::optional<TaskRow> FindTask(const std::vector<TaskRow>& tasks, const std::string& idOrPrefix,
                                std::string& errorText) {
  for (const auto& task : tasks) {
    if (task.id == idOrPrefix) return task;
  }
  std::optional<TaskRow> found;
  for (const auto& task : tasks) {
    if (idOrPrefix.empty() || task.id.compare(0, idOrPrefix.size(), idOrPrefix) != 0) continue;
    if (found) {
      errorText = "more than one task starts with " + idOrPrefix;
      return std::nullopt;
    }
    found = task;
  }
  if (!found) errorText = "no task " + idOrPrefix;
  return found;
}

// Counts come in the order of the content-type table and only for the bits in byteCheck; a
// selected type the host does not report gets zero counts, so each selected type keeps a bar. A
// duplicate type name in the detail keeps its last entry.
std::optional<std::vector<TypeProgress>> ParseTaskCounts(const std::string& json, int byteCheck) {
  const auto detail = JsonListOf(json, "detail", TypeProgressOf);
  if (!detail) return std::nullopt;
  std::map<std::string, TypeProgress> byName;
  for (const auto& progress : *detail) byName[progress.type] = progress;
  std::vector<TypeProgress> counts;
  for (const auto& content : kContentTypes) {
    if (!(byteCheck & content.bit)) continue;
    auto found = byName.find(content.key);
    counts.push_back(found != byName.end() ? found->second : TypeProgress{content.key, 0, 0});
  }
  // A weekly-update package counts kilobytes of its one archive.
  if (auto package = byName.find("weekzip"); package != byName.end()) counts.push_back(package->second);
  return counts;
}

std::optional<DeletePlan> ParseDeletePlan(const std::string& json) {
  const auto object = ParseJsonObject(json);
  if (!object) return std::nullopt;
  const auto remove = JsonMemberInt(*object, "remove");
  const auto keep = JsonMemberInt(*object, "keep");
  if (!remove || !keep) return std::nullopt;
  // "remove" and "keep" are required; "outside" defaults to 0, and non-text entries of "keptFor"
  // are skipped.
  DeletePlan plan{*remove, *keep, {}, JsonMemberInt(*object, "outside").value_or(0)};
  if (const auto names = object->getArray("keptFor")) {
    for (std::size_t i = 0; i < names->size(); ++i) {
      if (auto name = JsonText(names->get(static_cast<unsigned>(i))))
        plan.keptFor.push_back(std::move(*name));
    }
  }
  return plan;
}

// Example: remove 3, keep 1, keptFor {"demo"}, outside 0 gives "3 files will be deleted; 1 file is
// kept, used by demo".
std::string DeletePlanText(const DeletePlan& plan) {
  const auto files = [](int count) { return std::to_string(count) + (count == 1 ? " file" : " files"); };
  const auto kept = [&files](int count) { return files(count) + (count == 1 ? " is kept" : " are kept"); };
  std::string text = files(plan.remove) + " will be deleted";
  if (plan.keep > 0) {
    std::string names;
    for (const auto& name : plan.keptFor) names += (names.empty() ? "" : ", ") + name;
    text += "; " + kept(plan.keep) + ", used by " + (names.empty() ? "other tasks" : names);
  }
  if (plan.outside > 0) text += "; " + kept(plan.outside) + " outside the task folders";
  return text;
}

std::optional<int> ContentBitOfName(const std::string& name) {
  const ContentType* type = ContentTypeOfKey(name);
  if (!type) return std::nullopt;
  return type->bit;
}

// A task that did not complete fails. A completed task reports documents not available when any
// type stopped short of its selection or has unavailable documents; otherwise it is done.
int ExitCodeOfTask(int status, const std::vector<TypeProgress>& counts) {
  if (status != kTaskCompleted) return kExitFailed;
  for (const auto& count : counts) {
    if (count.done < count.selected || count.unavailable > 0) return kExitNotAvailable;
  }
  return kExitDone;
}

void RateMeter::add(Clock::time_point when, int done) {
  // Samples older than 30 s are dropped from the front, but two are always kept, so a rate can be
  // computed even after a long pause.
  m_samples.emplace_back(when, done);
  // A window of the last half minute follows changes of pace without jumping at every sample.
  while (m_samples.size() > 2 && when - m_samples.front().first > std::chrono::seconds(30))
    m_samples.erase(m_samples.begin());
}

// Example: 100 done at t=0 and 160 at t=20 s give 3.0/s. Under one second of span, or no growth,
// gives no rate, and the bar then shows neither speed nor time left.
std::optional<double> RateMeter::perSecond() const {
  if (m_samples.size() < 2) return std::nullopt;
  const auto& first = m_samples.front();
  const auto& last = m_samples.back();
  const double seconds = std::chrono::duration<double>(last.first - first.first).count();
  if (seconds < 1.0 || last.second <= first.second) return std::nullopt;
  return (last.second - first.second) / seconds;
}

std::string ProgressBarLine(const TypeProgress& progress, std::optional<double> perSecond, int barWidth) {
  // Clamped to [0, 1], so a done count above the selection still draws a full bar; nothing
  // selected draws an empty one.
  const double fraction = progress.selected > 0
                              ? std::clamp(static_cast<double>(progress.done) / progress.selected, 0.0, 1.0)
                              : 0.0;
  // Truncates: done 15 of 60 in a 30-wide bar is 7.5, so 7 '#' and 23 '.'.
  const int filled = static_cast<int>(fraction * barWidth);
  char counts[64];
  std::snprintf(counts, sizeof counts, "%6d/%-6d", progress.done, progress.selected);
  std::string line = progress.type;
  // Pads the type name to seven characters so the bars of short names line up; longer names are
  // kept whole.
  line.resize(std::max<std::size_t>(line.size(), 7), ' ');
  line += "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + counts;
  if (perSecond && *perSecond > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, " %7.1f/s", *perSecond);
    line += rate;
    // Time left is what remains divided by the rate: 45 remaining at 3.0/s prints "0:15 left".
    if (progress.done < progress.selected)
      line += "  " + Clock((progress.selected - progress.done) / *perSecond) + " left";
  }
  return line;
}

std::string ProgressPlainLine(const TypeProgress& progress) {
  return progress.type + " " + std::to_string(progress.done) + "/" + std::to_string(progress.selected);
}

}  // namespace kelda::cli
