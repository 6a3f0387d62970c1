// Download tasks: making one from an expression or a number list, listing, controlling and following them.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "bridge/host_wire.h"
#include "cli/cli_context.h"
#include "engine/task_tables.h"
#include "platform/guid.h"
#include "shell/json_text.h"
#include "storage/task_database.h"

namespace kelda::cli {

namespace {

using namespace std::chrono_literals;

// Builds the key the engine calls take for a task; for example, id "abc" with downid "1" gives
// "id=abc&downid=1".
std::string TaskKey(const TaskRow& task) {
  return "id=" + task.id + "&downid=" + task.downid;
}

// Sent without waiting for an answer. withData goes as the integer 0 or 1.
void SendControl(Cli& cli, const TaskRow& task, TaskCommand command, bool withData = false) {
  cli.send("ctrlDownTask", {Arg(TaskKey(task)), ScriptValue::Integer(static_cast<int>(command)),
                            ScriptValue::Integer(withData)});
}

// Reads the per-type counts from getTaskDownloaded. Nothing is returned when the call or its
// parsing fails.
std::optional<std::vector<TypeProgress>> Counts(Cli& cli, const TaskRow& task) {
  const auto answer = cli.call("getTaskDownloaded", {Arg(TaskKey(task))});
  if (!answer || answer->empty()) return std::nullopt;
  auto counts = ParseTaskCounts((*answer)[0].text(), task.byteCheck);
  // Before the manager's first statistics pass over a task loaded at sign-in, a type counts nothing selected.
  if (counts) {
    for (auto& count : *counts) {
      // Weekly packages keep their own selected count. For other types, 0 becomes the task's
      // document total; for example, a task of 250 documents shows 250 selected.
      if (count.selected == 0 && count.type != "weekzip") count.selected = task.documents;
    }
  }
  return counts;
}

// Completed, failed and deleted end following. Paused and retry-waiting tasks are handled inside
// Follow.
bool Ended(int status) {
  return status == kTaskCompleted || status == kTaskFailed || status == kTaskDeleted;
}

// The numbers of a number list file, one a line, as the comma-separated list a task takes.
std::optional<std::string> NumberList(const std::string& path) {
  std::ifstream file;
  // The path "-" reads the list from standard input instead of a file.
  if (path != "-") {
    file.open(path);
    if (!file) return std::nullopt;
  }
  std::istream& in = path == "-" ? std::cin : file;
  std::string list, line;
  while (std::getline(in, line)) {
    // Spaces, tabs and carriage returns are trimmed at both ends. A blank line becomes empty: the
    // first erase clears it, and npos + 1 wraps to 0 for the second.
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    // Blank lines are dropped; for example, lines "A", "", "B" give "A,B".
    if (!line.empty()) list += (list.empty() ? "" : ",") + line;
  }
  // A readable input with no numbers gives an empty string, which Get rejects.
  return list;
}

// The counts come from the manager's statistics pass, which may see the end of the task a moment later.
std::vector<TypeProgress> SettledCounts(Cli& cli, const TaskRow& task, std::vector<TypeProgress> counts) {
  // Waits at most 10 seconds, polling every 250 ms, and only for completed tasks.
  const auto settled = std::chrono::steady_clock::now() + 10s;
  const auto counted = [&] {
    for (const auto& count : counts) {
      // Counts are settled when each type's done reaches its selected and selected reaches the
      // task's documents. For example, with 100 documents, done 98 and selected 100 keeps waiting.
      if (count.done < count.selected || count.selected < task.documents) return false;
    }
    return true;
  };
  while (task.status == kTaskCompleted && !counted() && std::chrono::steady_clock::now() < settled &&
         !Interrupted()) {
    std::this_thread::sleep_for(250ms);
    // A failed poll keeps the counts already held.
    if (auto again = Counts(cli, task)) counts = *again;
  }
  return counts;
}

// The task's counts take documents the service had no content of as done; the task's database tells them.
// Only records and full texts count: a document without legal status, citations or family has them all.
// False when the database cannot tell.
bool CountUnavailable(Cli& cli, const TaskRow& task, std::vector<TypeProgress>& counts) {
  // Only the record and file bits (abstracts, PDF, XML) are asked about. Example: a task of PDF
  // and legal status sends only the PDF bit.
  const int filesAndRecords = task.byteCheck & (kContentAbs | kContentPdf | kContentXml);
  // Returns true with nothing changed when the task did not complete or holds none of these types.
  if (task.status != kTaskCompleted || filesAndRecords == 0) return true;
  const auto answer =
      cli.call("hostNotAvailable", {Arg(task.id), Arg(task.downid), ScriptValue::Integer(filesAndRecords)});
  const bool known =
      answer && answer->size() > 1 && (*answer)[0].is(ScriptValue::Kind::Boolean) && (*answer)[0].boolean();
  const auto missing = known ? ContentCountsOfJson((*answer)[1].text()) : std::nullopt;
  if (!missing) {
    // The database's damage text goes to stderr, and false makes Follow exit as failed.
    std::fprintf(stderr, "task %s: %s\n", task.id.c_str(), DamagedTaskDbText(task.folder).c_str());
    return false;
  }
  for (auto& count : counts) {
    // Types without a content bit, and bits the answer does not list, keep their unavailable
    // count.
    const auto bit = ContentBitOfName(count.type);
    if (!bit) continue;
    if (const auto found = missing->find(*bit); found != missing->end()) count.unavailable = found->second;
  }
  return true;
}

// Prints the final counts table. A failure adds the task's message on stderr; missing documents
// add a per-type summary.
void ReportEnd(Cli& cli, const TaskRow& task, const std::vector<TypeProgress>& counts, int code) {
  Table table{
      {"id", "status", "type", "done", "selected", "unavailable"}, {}, {"done", "selected", "unavailable"}};
  for (const auto& count : counts)
    table.rows.push_back({task.id, TaskStatusOf(task.status).word, count.type, std::to_string(count.done),
                          std::to_string(count.selected), std::to_string(count.unavailable)});
  cli.printListing(table);
  if (code == kExitFailed) {
    // The second value of getTaskDownloaded carries the task's message.
    const auto answer = cli.call("getTaskDownloaded", {Arg(TaskKey(task))});
    const std::string message = answer && answer->size() > 1 ? (*answer)[1].text() : std::string();
    std::fprintf(stderr, "the task failed%s%s\n", message.empty() ? "" : ": ", message.c_str());
  } else if (code == kExitNotAvailable) {
    std::string which;
    for (const auto& count : counts) {
      // Missing means not yet done plus unavailable; for example, selected 100, done 95,
      // unavailable 3 gives 8. Done above selected adds nothing, since the shortfall is clamped at
      // 0.
      const int missingCount = std::max(0, count.selected - count.done) + count.unavailable;
      if (missingCount > 0)
        which += (which.empty() ? "" : ", ") + count.type + " " + std::to_string(missingCount);
    }
    std::fprintf(stderr, "finished; some documents were not available (%s)\n", which.c_str());
  }
}

// A damaged task is not followed: resuming it would fetch everything again into a new database, a choice the
// user makes with resume.
int RefuseDamaged(Cli& cli, const TaskRow& task) {
  const auto answer = cli.call("getTaskDownloaded", {Arg(TaskKey(task))});
  const std::string message =
      answer && answer->size() > 1 ? (*answer)[1].text() : DamagedTaskDbText(task.folder);
  std::fprintf(stderr, "task %s: %s\n", task.id.c_str(), message.c_str());
  std::fprintf(stderr, "delete it with: kelda-cli rm %s, or download it again with: kelda-cli resume %s\n",
               task.id.c_str(), task.id.c_str());
  return kExitFailed;
}

std::string StatusWord(const TaskRow& task) {
  // A damaged task shows "damaged" whatever its status.
  return task.damaged ? "damaged" : TaskStatusOf(task.status).word;
}

}  // namespace

// A single request for the range 0 to 100000 reads the whole list. Control and Follow also call
// this as a point where earlier commands have run.
std::optional<std::vector<TaskRow>> TaskList(Cli& cli) {
  const auto answer = cli.call("getDownTask", {Arg("getType=0&from=0&to=100000")});
  if (!answer || answer->empty()) return std::nullopt;
  return ParseTaskList((*answer)[0].text());
}

// Finds a task by id or id prefix in a fresh list. Any failure is reported, and its code is left
// in exitCode.
std::optional<TaskRow> OneTask(Cli& cli, const std::string& idOrPrefix, int& exitCode) {
  const auto tasks = TaskList(cli);
  if (!tasks) {
    exitCode = Fail("cannot read the task list");
    return std::nullopt;
  }
  std::string errorText;
  auto task = FindTask(*tasks, idOrPrefix, errorText);
  if (!task) exitCode = Fail(errorText);
  return task;
}

// Uses --to, or else the default download folder, and creates it if needed. The result is made
// absolute and normalized, without a trailing slash, because callers append "/" and a file name.
std::optional<std::string> DownloadFolder(Cli& cli, int& exitCode) {
  std::string folder = cli.request().folder;
  if (folder.empty()) folder = cli.locations().defaultDownloadFolder();
  if (folder.empty()) {
    exitCode = Fail("no download folder; give one with --to DIR");
    return std::nullopt;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    exitCode = Fail("cannot make " + folder + ": " + error.message());
    return std::nullopt;
  }
  folder = std::filesystem::absolute(folder, error).lexically_normal().string();
  // lexically_normal keeps a trailing separator, for example "out/", which would otherwise give
  // "//" when joined.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

// The engine answers a flag and a message. With detach only the id is printed to stdout; otherwise
// the new task is found by its id and followed to its end.
int MakeTask(Cli& cli, const Poco::JSON::Object& param, const std::string& id) {
  const auto created = cli.call("newDownTask", {Arg(JsonString(param))});
  if (!created || created->size() < 2) return Fail("newDownTask did not answer");
  if (!(*created)[0].boolean()) return Fail("cannot make the task: " + (*created)[1].text());
  if (cli.request().detach) {
    cli.print(id + "\n");
    return kExitDone;
  }
  Note("task %s\n", id.c_str());
  int code = kExitDone;
  const auto task = OneTask(cli, id, code);
  if (!task) return code;
  return Follow(cli, *task);
}

// A task comes from either a search expression or a file of numbers. Both kinds get a fresh id,
// the download folder, the content bits and the databases.
int Get(Cli& cli) {
  const Request& request = cli.request();
  Poco::JSON::Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  const std::string id = NewGuidText();
  if (id.empty()) return Fail("cannot make a task id");
  std::string name = request.name;
  if (request.numbersFile.empty()) {
    // The task needs its hit count, as the page gives it from the search it shows.
    std::string errorText;
    // One row is enough, because only the total is needed here.
    const auto found = SearchHits(cli, request.expression, request.dbs, 1, errorText);
    if (!found) return Fail("search failed: " + errorText);
    const _patsinfo_tag& hits = *found;
    if (hits.total == 0) return Fail("the expression finds no documents");
    param.set("downType", kKindExpression);
    param.set("srchExpr", request.expression);
    // The total is sent as an int.
    param.set("sumPat", static_cast<int>(hits.total));
    if (name.empty()) name = request.expression;
  } else {
    const auto list = NumberList(request.numbersFile);
    if (!list) return Fail("cannot read " + request.numbersFile);
    if (list->empty()) return Fail(request.numbersFile + " holds no numbers");
    param.set("downType", kKindPublicationNumbers);
    param.set("numberList", *list);
    // Standard input gives no file name, so the name may stay empty. For example, "lists/q3.txt"
    // gives "q3".
    if (name.empty() && request.numbersFile != "-")
      name = std::filesystem::path(request.numbersFile).stem().string();
  }
  int code = kExitDone;
  const auto folder = DownloadFolder(cli, code);
  if (!folder) return code;
  param.set("id", id);
  param.set("downid", "1");
  param.set("byteCheck", request.byteCheck);
  param.set("dbs", request.dbs);
  param.set("fileDes", name);
  // The task's path is the folder, the file-safe name and ".pt".
  param.set("desFullPath", *folder + "/" + FileNameOf(name) + ".pt");
  return MakeTask(cli, param, id);
}

// "running" keeps unfinished tasks, "done" keeps completed ones, and any other value lists all.
int Tasks(Cli& cli) {
  const auto tasks = TaskList(cli);
  if (!tasks) return Fail("cannot read the task list");
  const std::string& which = cli.request().which;
  Table table{{"id", "status", "documents", "types", "name", "path", "finished"}, {}, {"documents"}};
  for (const auto& task : *tasks) {
    if (which == "running" && !IsUnfinished(task.status)) continue;
    if (which == "done" && task.status != kTaskCompleted) continue;
    std::string types;
    // The types column lists the content keys in the order of kContentTypes, for each bit set in
    // byteCheck.
    for (const auto& content : kContentTypes) {
      if (task.byteCheck & content.bit) types += (types.empty() ? "" : ",") + std::string(content.key);
    }
    table.rows.push_back({task.id, StatusWord(task), std::to_string(task.documents), types, task.name,
                          task.folder, task.finished});
  }
  cli.printListing(table);
  return kExitDone;
}

// Whether the files may go: the plan is shown, and the answer read from the terminal; without a terminal
// only --yes lets it go on. Nothing when it may, else the exit code.
std::optional<int> ConfirmDataRemoval(Cli& cli, const std::string& key) {
  // The plan is always printed, even with --yes. A plan that cannot be parsed fails with the
  // engine's second value, if it sent one.
  const auto answer = cli.call("getDeletePlan", {Arg(key)});
  if (!answer || answer->empty()) return Fail("getDeletePlan did not answer");
  const auto plan = ParseDeletePlan((*answer)[0].text());
  if (!plan)
    return Fail("cannot tell which files would be deleted: " +
                (answer->size() > 1 ? (*answer)[1].text() : std::string()));
  std::fprintf(stderr, "%s\n", DeletePlanText(*plan).c_str());
  if (cli.request().yes) return std::nullopt;
  if (!isatty(STDIN_FILENO))
    return Fail("deleting downloaded files needs confirmation; add --yes to delete without asking",
                kExitUsage);
  std::fprintf(stderr, "Delete them? [y/N] ");
  std::fflush(stderr);
  std::string reply;
  // Only "y", "Y" or "yes" go on. Any other reply, or end of input, deletes nothing and exits
  // failed.
  if (std::getline(std::cin, reply) && (reply == "y" || reply == "Y" || reply == "yes")) return std::nullopt;
  std::fprintf(stderr, "nothing deleted\n");
  return kExitFailed;
}

// What deleting a task's data did, as the manager left it in the task's message.
void ReportDataRemoval(Cli& cli, const TaskRow& task) {
  const auto answer = cli.call("getTaskDownloaded", {Arg(TaskKey(task))});
  const std::string outcome = answer && answer->size() > 1 ? (*answer)[1].text() : std::string();
  if (!outcome.empty()) Note("%s: %s\n", task.name.c_str(), outcome.c_str());
}

// Sends pause, rm or start to one task or to every task. Deleting with data needs confirmation
// first.
int Control(Cli& cli) {
  const Request& request = cli.request();
  std::vector<TaskRow> targets;
  // "ALL" targets every task in the list.
  if (request.taskId == "ALL") {
    const auto tasks = TaskList(cli);
    if (!tasks) return Fail("cannot read the task list");
    targets = *tasks;
  } else {
    int code = kExitDone;
    auto task = OneTask(cli, request.taskId, code);
    if (!task) return code;
    targets.push_back(*task);
  }
  const bool removingData = request.command == "rm" && request.withData;
  if (removingData) {
    // One plan is shown: keyed "all" for every task, otherwise by the single task's key.
    const std::string key = request.taskId == "ALL" ? "all" : TaskKey(targets.front());
    if (const auto refused = ConfirmDataRemoval(cli, key)) return *refused;
  }
  for (const auto& task : targets) {
    TaskCommand command = TaskCommand::kStart;
    if (request.command == "pause") command = TaskCommand::kPause;
    // rm picks the delete command that suits each task's status. Anything other than pause or rm
    // starts the task.
    if (request.command == "rm") command = DeleteCommandFor(task.status);
    SendControl(cli, task, command, request.withData);
  }
  // ctrlDownTask sends no answer; a task list after it runs once the commands before it have.
  if (!TaskList(cli)) return Fail("cannot read the task list");
  if (removingData) {
    for (const auto& task : targets) ReportDataRemoval(cli, task);
  }
  // For example, pausing three tasks notes "pause: 3 tasks".
  Note("%s: %zu task%s\n", request.command.c_str(), targets.size(), targets.size() == 1 ? "" : "s");
  return kExitDone;
}

// Prints the task's fields, per-type counts and the documents without data, as JSON or as tables.
// A damaged task then exits through RefuseDamaged.
int Show(Cli& cli, const TaskRow& shown) {
  TaskRow task = shown;
  std::optional<ValueList> answer;
  std::vector<TypeProgress> counts;
  // A task loaded at sign-in has its counts once the manager's statistics pass has read its database.
  const auto settled = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    answer = cli.call("getTaskDownloaded", {Arg(TaskKey(task))});
    if (answer && !answer->empty()) {
      // A parse failure keeps the counts from the previous pass.
      if (auto parsed = ParseTaskCounts((*answer)[0].text(), task.byteCheck)) counts = std::move(*parsed);
      if (const auto reply = ParseJsonObject((*answer)[0].text()))
        task.reportsWaiting = JsonMemberCount(*reply, "reportsWaiting").value_or(0);
    }
    const bool counted = std::all_of(counts.begin(), counts.end(), [&](const TypeProgress& count) {
      return count.selected > 0 || task.documents == 0;
    });
    if (counted || task.damaged || std::chrono::steady_clock::now() >= settled || Interrupted()) break;
    std::this_thread::sleep_for(100ms);
  }
  const std::string message = answer && answer->size() > 1 ? (*answer)[1].text() : std::string();
  // Which documents have no data, and why: the first thousand of each type.
  struct Missing {
    std::string type, pubNumber, appNumber, reason;
  };
  std::vector<Missing> missing;
  // Packages and damaged tasks are not asked for missing documents.
  if (!task.damaged && task.downType != kKindPackage) {
    Poco::JSON::Object param(Poco::JSON_PRESERVE_KEY_ORDER);
    param.set("id", task.id);
    param.set("downid", task.downid);
    const auto listed = cli.call("getTaskMissing", {Arg(JsonString(param))});
    const auto types =
        listed && !listed->empty()
            ? JsonListOf((*listed)[0].text(), "types", [](const Poco::JSON::Object& type) { return type; })
            : std::nullopt;
    for (const auto& type : types.value_or(std::vector<Poco::JSON::Object>{})) {
      const auto documents = type.getArray("documents");
      for (std::size_t i = 0; documents && i < documents->size(); ++i) {
        const auto document = documents->getObject(static_cast<unsigned>(i));
        if (!document) continue;
        missing.push_back({JsonMemberText(type, "typeName").value_or(""),
                           JsonMemberText(*document, "pubNumber").value_or(""),
                           JsonMemberText(*document, "appNumber").value_or(""),
                           JsonMemberText(*document, "reason").value_or("")});
      }
    }
  }
  // An unknown kind is shown by its number.
  const auto* kind = TaskKindOf(task.downType);
  std::string types;
  for (const auto& content : kContentTypes) {
    if (task.byteCheck & content.bit) types += (types.empty() ? "" : ",") + std::string(content.key);
  }
  const std::pair<const char*, std::string> fields[] = {
      {"id", task.id},
      {"downid", task.downid},
      {"status", StatusWord(task)},
      {"kind", kind ? kind->word : std::to_string(task.downType)},
      {"documents", std::to_string(task.documents)},
      {"types", types},
      {"name", task.name},
      {"path", task.folder},
      {"finished", task.finished},
      {"message", message}};
  if (cli.request().format == OutputFormat::kJson) {
    Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const auto& [name, value] : fields) object.set(name, value);
    // The string value set from fields is replaced by the number here, so JSON gets documents as
    // an integer.
    object.set("documents", task.documents);
    object.set("damaged", task.damaged);
    object.set("reportsWaiting", task.reportsWaiting);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& count : counts) {
      Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
      item->set("type", count.type);
      item->set("done", count.done);
      item->set("selected", count.selected);
      item->set("unavailable", count.unavailable);
      item->set("failed", count.failed);
      list->add(item);
    }
    // counts and missing are always present, as empty arrays when there is nothing.
    object.set("counts", list);
    Poco::JSON::Array::Ptr documents = new Poco::JSON::Array;
    for (const auto& document : missing) {
      Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
      item->set("type", document.type);
      item->set("pubNumber", document.pubNumber);
      item->set("appNumber", document.appNumber);
      item->set("reason", document.reason);
      documents->add(item);
    }
    object.set("missing", documents);
    cli.print(JsonString(object) + "\n");
  } else {
    Table table{{"field", "value"}, {}};
    for (const auto& [name, value] : fields) table.rows.push_back({name, value});
    // Usage the service has not counted yet; the engine keeps sending it while the user is signed in.
    if (task.reportsWaiting > 0)
      table.rows.push_back({"reports waiting", std::to_string(task.reportsWaiting)});
    cli.printListing(table);
    Table countTable{{"type", "done", "selected", "unavailable", "failed"}, {}};
    for (const auto& count : counts)
      countTable.rows.push_back({count.type, std::to_string(count.done), std::to_string(count.selected),
                                 std::to_string(count.unavailable), std::to_string(count.failed)});
    // Empty count and missing tables are not printed at all.
    if (!countTable.rows.empty()) cli.printListing(countTable);
    Table missingTable{{"type", "pubNumber", "appNumber", "reason"}, {}};
    for (const auto& document : missing)
      missingTable.rows.push_back({document.type, document.pubNumber, document.appNumber, document.reason});
    if (!missingTable.rows.empty()) cli.printListing(missingTable);
  }
  return task.damaged ? RefuseDamaged(cli, task) : kExitDone;
}

// A damaged task is refused before any command is sent.
int Wait(Cli& cli, const TaskRow& task) {
  if (task.damaged) return RefuseDamaged(cli, task);
  // Following a paused task means letting it run.
  if (task.status == kTaskPaused || task.status == kTaskFailed || task.status == kTaskRetryWaiting)
    SendControl(cli, task, TaskCommand::kStart);
  return Follow(cli, task);
}

// Polls every 250 ms, re-reading the task and redrawing its counts, until the task ends. A pause
// from elsewhere exits failed, and Ctrl-C pauses the task and exits as interrupted.
int Follow(Cli& cli, const TaskRow& followed) {
  ProgressView progress(cli.colour());
  TaskRow task = followed;
  std::string retryTold;
  for (;;) {
    if (Interrupted()) {
      // Paused, the task stops at a clean point of its own; the engine's orderly stop finishes that.
      SendControl(cli, task, TaskCommand::kPause);
      // As in Control, the list call returns only after the pause sent before it has run.
      TaskList(cli);
      Note("interrupted; the task is paused. Continue it with: kelda-cli resume %s\n", task.id.c_str());
      return kExitInterrupted;
    }
    int code = kExitDone;
    // A task that vanished from the list, for example deleted elsewhere, ends following with
    // OneTask's code.
    const auto current = OneTask(cli, task.id, code);
    if (!current) return code;
    task = *current;
    if (auto counts = Counts(cli, task)) progress.draw(*counts);
    if (Ended(task.status)) break;
    // The engine tries again by itself; following goes on, and says when.
    if (task.status == kTaskRetryWaiting && task.retryAt != retryTold) {
      retryTold = task.retryAt;
      std::fprintf(stderr, "the service could not be reached; the task tries again at %s\n",
                   task.retryAt.c_str());
    }
    if (task.status == kTaskPaused) {
      std::fprintf(stderr, "the task was paused; continue it with: kelda-cli resume %s\n", task.id.c_str());
      return kExitFailed;
    }
    std::this_thread::sleep_for(250ms);
  }
  // Starts from the counts last drawn and waits briefly for them to settle.
  std::vector<TypeProgress> counts = SettledCounts(cli, task, progress.shown());
  progress.draw(counts);
  // Without its database nothing shows what arrived; the task cannot be called done.
  if (!CountUnavailable(cli, task, counts)) return kExitFailed;
  // The exit code depends on the end status and the counts, including the unavailable ones just
  // filled in.
  const int code = ExitCodeOfTask(task.status, counts);
  ReportEnd(cli, task, counts, code);
  return code;
}

}  // namespace kelda::cli
