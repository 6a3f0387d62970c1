// What the service and the tasks hold: searches, a task's documents and their export, the download counters
// and the weekly-update packages.
#include <filesystem>

#include "bridge/host_wire.h"
#include "cli/cli_context.h"
#include "engine/task_tables.h"
#include "shell/json_text.h"

namespace kelda::cli {

namespace {

// Every column of the bibliographic CSV.
constexpr int kAllExportColumns = 0x7FFFFFFF;

// The browse parameter of the request for `task`: the columns shown, the filters, the order and the page.
Poco::JSON::Object BrowseParam(const Request& request, const TaskRow& task,
                               const std::vector<std::string>& columns) {
  // Keys keep the order they are set in, so the JSON text lists id, downid, exp, displayCols,
  // order, from and to in that order.
  Poco::JSON::Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  param.set("id", task.id);
  param.set("downid", task.downid);
  // Each filter pair becomes one {col, value} object. With no filters the empty array is still
  // sent as exp.
  Poco::JSON::Array::Ptr conditions = new Poco::JSON::Array;
  for (const auto& [column, text] : request.filters) {
    Poco::JSON::Object::Ptr condition = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    condition->set("col", column);
    condition->set("value", text);
    conditions->add(condition);
  }
  param.set("exp", conditions);
  param.set("displayCols", ColumnList(columns));
  param.set("order", request.order);
  // Pages count from 1, and the range covers one page. For example, page 3 with pageSize 20 asks
  // for from 40 to 60, and page 1 starts at 0.
  param.set("from", (request.page - 1) * request.pageSize);
  param.set("to", request.page * request.pageSize);
  return param;
}

// Makes a download task for one weekly-update package. The task id is the package's zipId, and the
// file is saved in the download folder under the package name's file name. MakeTask then prints
// the id or follows the task.
int FetchPackage(Cli& cli, const _zipinfo_tag& zip) {
  int code = kExitDone;
  // When the folder cannot be had, DownloadFolder has already reported it and set code, which is
  // returned unchanged.
  const auto folder = DownloadFolder(cli, code);
  if (!folder) return code;
  Poco::JSON::Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  param.set("id", zip.zipId);
  param.set("downid", "1");
  param.set("downType", kKindPackage);
  param.set("downUrl", zip.url);
  param.set("fileDes", zip.zipName);
  param.set("desFullPath", *folder + "/" + FileNameOf(zip.zipName));
  // The package's progress counts kilobytes.
  param.set("dblTotal", zip.fileSize / 1024.0);
  return MakeTask(cli, param, zip.zipId);
}

}  // namespace

// The search answers three values: a success flag, the hits as JSON, and an error text. Anything
// shorter counts as no answer. rows limits the records asked for, and Get passes 1 because it
// needs only the total.
std::optional<_patsinfo_tag> SearchHits(Cli& cli, const std::string& expression, const std::string& dbs,
                                        int rows, std::string& errorText) {
  const auto answer = cli.call(
      "hostSearch", {Arg(expression), Arg(dbs), ScriptValue::Integer(rows), Arg(ColumnList(kListColumns))});
  if (!answer || answer->size() < 3) {
    errorText = "the search did not answer";
    return std::nullopt;
  }
  // A failed search reports the service's own text from the third value, not the hits.
  if (!(*answer)[0].boolean()) {
    errorText = (*answer)[2].text();
    return std::nullopt;
  }
  // When the hits JSON cannot be read, the empty optional is returned with a generic error text.
  auto hits = SearchHitsOfJson((*answer)[1].text());
  if (!hits) errorText = "the search answered no hits";
  return hits;
}

// Prints one row per returned record with the four list columns. The total can exceed the rows
// shown, because request.rows limits them.
int Search(Cli& cli) {
  const Request& request = cli.request();
  std::string errorText;
  const auto found = SearchHits(cli, request.expression, request.dbs, request.rows, errorText);
  if (!found) return Fail("search failed: " + errorText);
  const _patsinfo_tag& hits = *found;
  Table table{kListColumns, {}};
  for (const auto& record : hits.records)
    table.rows.push_back({record.pubNumber, record.appNumber, record.pubDate, record.title});
  // The hit count goes to stderr, so stdout carries only the CSV listing. A negative verbosity
  // silences it.
  if (request.format == OutputFormat::kCsv && request.verbosity >= 0)
    std::fprintf(stderr, "%u hits\n", hits.total);
  cli.print(FormatSearchListing(table, request.format, hits.total));
  return kExitDone;
}

// Asks the engine for one page of the task's documents. Each row is laid out in the requested
// columns, or in the list columns when none are given.
int Browse(Cli& cli, const TaskRow& task) {
  const Request& request = cli.request();
  const std::vector<std::string> columns = request.columns.empty() ? kListColumns : request.columns;
  const auto answer = cli.call("browseTaskPatent", {Arg(JsonString(BrowseParam(request, task, columns)))});
  // The first value is a JSON page. A missing status counts as 0, that is, success.
  if (!answer || answer->empty()) return Fail("browse did not answer");
  const auto page = ParseJsonObject((*answer)[0].text());
  if (!page) return Fail("browse answered no page");
  if (JsonMemberCount(*page, "status").value_or(0) != 0)
    return Fail("browse failed: " + JsonMemberText(*page, "message").value_or(""));
  Table table{columns, {}};
  // Without a results array the table is printed with its header and no rows.
  if (const auto results = page->getArray("results")) {
    for (std::size_t i = 0; i < results->size(); ++i) {
      const auto row = results->getObject(static_cast<unsigned>(i));
      std::vector<std::string> cells;
      for (const auto& column : columns)
        cells.push_back(row ? JsonMemberText(*row, column).value_or("") : std::string());
      table.rows.push_back(std::move(cells));
    }
  }
  if (request.verbosity >= 0)
    std::fprintf(stderr, "page %d: %zu documents\n", request.page, table.rows.size());
  cli.printListing(table);
  return kExitDone;
}

// One group of the task's overview, as the window's overview counts it.
int Stats(Cli& cli, const TaskRow& task) {
  // The top setting is passed to getTaskOverview unchanged.
  const Request& request = cli.request();
  Poco::JSON::Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  param.set("id", task.id);
  param.set("downid", task.downid);
  param.set("top", request.top);
  const auto answer = cli.call("getTaskOverview", {Arg(JsonString(param))});
  if (!answer || answer->empty()) return Fail("getTaskOverview did not answer");
  const auto overview = ParseJsonObject((*answer)[0].text());
  if (!overview) return Fail("getTaskOverview answered no counts");
  if (JsonMemberCount(*overview, "status").value_or(0) != 0)
    return Fail("stats failed: " + JsonMemberText(*overview, "message").value_or(""));
  const auto groups = overview->getObject("groups");
  // statsBy names an array inside groups. A missing groups object or a missing group fails with
  // the group's name.
  const auto buckets = groups ? groups->getArray(request.statsBy) : nullptr;
  if (!buckets) return Fail("getTaskOverview answered no group " + request.statsBy);
  Table table{{request.statsBy, "label", "documents"}, {}};
  // Only the legal group counts events rather than documents, so its third header is renamed.
  if (request.statsBy == "legal") table.columns.back() = "events";
  for (std::size_t i = 0; i < buckets->size(); ++i) {
    const auto bucket = buckets->getObject(static_cast<unsigned>(i));
    // Entries that are not objects are skipped without a row.
    if (!bucket) continue;
    table.rows.push_back({JsonMemberText(*bucket, "key").value_or(""),
                          JsonMemberText(*bucket, "label").value_or(""),
                          JsonMemberText(*bucket, "count").value_or("0")});
  }
  // The task's document total is noted before the table; it is "0" when the overview omits it.
  Note("%s documents\n", JsonMemberText(*overview, "documents").value_or("0").c_str());
  cli.printListing(table);
  return kExitDone;
}

// Exports the task's data into request.folder. Success is not enough for exit code 0: every file
// must also have been copied.
int Export(Cli& cli, const TaskRow& task) {
  const Request& request = cli.request();
  std::string errorText;
  // With no columns named, every bit is set. Otherwise ExportColumnBitsOf turns the names into
  // bits, and a name it rejects becomes a usage error with its text.
  const auto columns = request.columns.empty() ? std::optional<int>(kAllExportColumns)
                                               : ExportColumnBitsOf(request.columns, errorText);
  if (!columns) return Fail(errorText, kExitUsage);
  // A folder that cannot be made is left for the export to report.
  std::error_code error;
  std::filesystem::create_directories(request.folder, error);
  // The path is made absolute and normalized before it is sent, so the engine gets a full path.
  const std::string folder = std::filesystem::absolute(request.folder, error).lexically_normal().string();
  // The call may wait up to 24 hours, because the export runs inside it.
  const auto answer = cli.call("exportTaskData",
                               {Arg(task.id), Arg(task.downid), ScriptValue::Integer(request.byteCheck),
                                ScriptValue::Integer(*columns), Arg(folder)},
                               std::chrono::hours(24));
  if (!answer || answer->size() < 2) return Fail("export did not answer");
  if (!(*answer)[0].boolean()) return Fail("export failed: " + (*answer)[1].text());
  // A success that names files is one that could not copy them all.
  const std::string shortfall = (*answer)[1].text();
  if (!shortfall.empty()) {
    std::fprintf(stderr, "exported to %s, incomplete: %s\n", folder.c_str(), shortfall.c_str());
    // Files that were not all copied give kExitNotAvailable, not kExitDone. The listed files go to
    // stderr.
    return kExitNotAvailable;
  }
  Note("exported to %s\n", folder.c_str());
  return kExitDone;
}

// Prints each member of the counters object as a name and value row, in the order getNames gives
// them.
int Quota(Cli& cli) {
  const auto answer = cli.call("getRealTimeDownCnt", {});
  if (!answer || answer->empty()) return Fail("getRealTimeDownCnt did not answer");
  const auto counts = ParseJsonObject((*answer)[0].text());
  if (!counts) return Fail("no counters");
  Table table{{"counter", "value"}, {}, {"value"}};
  std::vector<std::string> names;
  counts->getNames(names);
  for (const auto& name : names) table.rows.push_back({name, JsonMemberText(*counts, name).value_or("")});
  cli.printListing(table);
  return kExitDone;
}

// With no packageId, lists every package of every issue. With one, fetches the first package whose
// zipId matches it, searching issues in order.
int Packages(Cli& cli) {
  const Request& request = cli.request();
  const auto answer = cli.call("hostPackages", {});
  if (!answer || answer->size() < 3) return Fail("the package list did not answer");
  // The three values are read as in SearchHits: flag, JSON list, error text.
  if (!(*answer)[0].boolean()) return Fail("cannot list the packages: " + (*answer)[2].text());
  const auto listed = IssuesOfJson((*answer)[1].text());
  if (!listed) return Fail("cannot list the packages: the answer is no list");
  const std::vector<_issue_tag>& issues = *listed;
  if (request.packageId.empty()) {
    // One row per package, not per issue. The issue's name is repeated on each of its packages.
    Table table{
        {"id", "issue", "name", "dataType", "textType", "bytes"}, {}, {"dataType", "textType", "bytes"}};
    for (const auto& issue : issues) {
      for (const auto& zip : issue.zipInfoList)
        table.rows.push_back({zip.zipId, issue.issueName, zip.zipName, std::to_string(zip.dataType),
                              std::to_string(zip.textType), std::to_string(zip.fileSize)});
    }
    cli.printListing(table);
    return kExitDone;
  }
  for (const auto& issue : issues) {
    for (const auto& zip : issue.zipInfoList) {
      // The first matching zipId wins; later duplicates are never reached.
      if (zip.zipId == request.packageId) return FetchPackage(cli, zip);
    }
  }
  // An id not found in any issue fails with the id named.
  return Fail("no package " + request.packageId);
}

}  // namespace kelda::cli
