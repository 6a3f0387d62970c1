// kelda-cli: the commands of the desktop page for people at a terminal and for scripts. A thin shell over the
// application object: it signs in through the same command dispatcher the page and kelda-bridge use, turns
// arguments into commands and answers into text; every behaviour stays in the core.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/answer_queue.h"
#include "bridge/application.h"
#include "bridge/bridge_host.h"
#include "bridge/command_dispatcher.h"
#include "cli/cli_core.h"
#include "engine/task_info.h"
#include "platform/environment.h"
#include "platform/guid.h"
#include "platform/locations.h"
#include "platform/process_lock.h"
#include "platform/settings.h"
#include "service/service_types.h"
#include "storage/task_database.h"

namespace kelda::cli {
namespace {

using namespace std::chrono_literals;
using Poco::JSON::Object;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
}

bool Interrupted() {
  return g_interrupted != 0;
}

ScriptValue T(const std::string& text) {
  return ScriptValue::Text(text);
}

Object::Ptr ParseObject(const std::string& text) {
  try {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Object::Ptr>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string Stringify(const Object& object) {
  std::ostringstream out;
  object.stringify(out, 0);
  return out.str();
}

std::string MemberText(const Object& object, const char* key) {
  if (!object.has(key)) return {};
  const Poco::Dynamic::Var value = object.get(key);
  return value.isEmpty() ? std::string() : value.convert<std::string>();
}

// Errors go to standard error with the program's name; a failure the user can do something about says what.
int Fail(const std::string& text, int code = kExitFailed) {
  std::fprintf(stderr, "kelda-cli: %s\n", text.c_str());
  return code;
}

// What the command answers goes here: the real standard output, kept apart from descriptor 1, which points at
// standard error so that diagnostics the core prints never mix into a listing a script reads.
std::FILE* g_output = stdout;

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), g_output);
  std::fflush(g_output);
}

// A password typed at the terminal, without echo. Nothing when there is no terminal to ask at.
std::optional<std::string> PromptPassword(const std::string& user) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::fprintf(stderr, "Password for %s: ", user.c_str());
  std::fflush(stderr);
  termios saved{};
  const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  const bool read = static_cast<bool>(std::getline(std::cin, password));
  if (haveTerminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fprintf(stderr, "\n");
  if (!read) return std::nullopt;
  return password;
}

std::optional<std::string> PromptUser() {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::fprintf(stderr, "User: ");
  std::fflush(stderr);
  std::string user;
  if (!std::getline(std::cin, user) || user.empty()) return std::nullopt;
  return user;
}

// The saved sign-in of the last user, as the core keeps it in AppSetting.db (the password only when it is
// remembered in the keyring).
struct SavedSignIn {
  std::string user;
  std::string password;
  bool active = false;  // signed in and not logged out since
  Object::Ptr record;
};

std::optional<SavedSignIn> LastSignIn(KeldaApplication& app) {
  const auto answer = ParseObject(app.account().HisLogin());
  if (!answer) return std::nullopt;
  const auto users = answer->getArray("HisUser");
  if (!users) return std::nullopt;
  for (std::size_t i = 0; i < users->size(); ++i) {
    const auto row = users->getObject(static_cast<unsigned>(i));
    if (!row || !row->has("bLastLoginUser") || !row->getValue<bool>("bLastLoginUser")) continue;
    SavedSignIn saved;
    saved.user = MemberText(*row, "strUserName");
    saved.password = MemberText(*row, "strPassword");
    saved.active = row->has("bAutoLogin") && row->getValue<bool>("bAutoLogin");
    saved.record = row;
    return saved;
  }
  return std::nullopt;
}

// Progress on standard error: bars redrawn in place on a terminal, else a plain line whenever the counts
// change, so that a log gets no flood of repeated lines.
class ProgressView {
 public:
  explicit ProgressView(bool colour) : m_terminal(isatty(STDERR_FILENO) != 0), m_colour(colour) {}

  void draw(const std::vector<TypeProgress>& counts) {
    if (m_meters.size() != counts.size()) m_meters.assign(counts.size(), RateMeter());
    const auto now = RateMeter::Clock::now();
    for (std::size_t i = 0; i < counts.size(); ++i) m_meters[i].add(now, counts[i].done);
    if (m_terminal) {
      std::string text;
      if (m_linesDrawn > 0) text += "\x1b[" + std::to_string(m_linesDrawn) + "A";
      for (std::size_t i = 0; i < counts.size(); ++i) {
        std::string line = ProgressBarLine(counts[i], m_meters[i].perSecond(), 30);
        if (m_colour && counts[i].selected > 0 && counts[i].done >= counts[i].selected)
          line = "\x1b[32m" + line + "\x1b[0m";
        text += "\r\x1b[K" + line + "\n";
      }
      m_linesDrawn = static_cast<int>(counts.size());
      std::fputs(text.c_str(), stderr);
    } else if (counts != m_shown) {
      std::string line;
      for (const auto& count : counts) line += (line.empty() ? "" : "  ") + ProgressPlainLine(count);
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    m_shown = counts;
  }

  const std::vector<TypeProgress>& shown() const { return m_shown; }

 private:
  const bool m_terminal;
  const bool m_colour;
  std::vector<RateMeter> m_meters;
  std::vector<TypeProgress> m_shown;
  int m_linesDrawn = 0;
};

class Cli {
 public:
  Cli(KeldaApplication& app, const Environment& env, Request request)
      : m_app(app), m_env(env), m_request(std::move(request)), m_dispatcher(app, m_answers) {}

  ~Cli() { m_dispatcher.WaitForWorkers(60s); }

  int Run();

 private:
  std::optional<ValueList> call(const std::string& name, const ValueList& values,
                                std::chrono::milliseconds timeout = 120s) {
    m_dispatcher.Dispatch(name, values);
    return m_answers.take(name, timeout);
  }

  int Login();
  int Logout();
  int SignIn(const std::string& user, const std::string& password, bool remember);
  int SignInFromSaved();
  bool EngineLockFree();

  int Search();
  int Get();
  int Tasks();
  int Control();
  int Wait();
  int Follow(const TaskRow& task);
  int Browse();
  int Export();
  int Quota();
  int Packages();
  int Apps();
  int InstallApp();
  std::optional<std::vector<InstalledApp>> InstalledApps(std::string& errorText);
  std::optional<std::vector<CatalogueApp>> Catalogue(std::string& errorText);
  std::string AppFolder();

  std::optional<std::vector<TaskRow>> TaskList();
  std::optional<TaskRow> OneTask(const std::string& idOrPrefix, int& exitCode);
  std::optional<std::vector<TypeProgress>> Counts(const TaskRow& task);

  bool Colour() const { return isatty(STDERR_FILENO) && m_env.get("NO_COLOR").empty(); }

  KeldaApplication& m_app;
  const Environment& m_env;
  const Request m_request;
  AnswerQueue m_answers;
  CommandDispatcher m_dispatcher;
};

bool Cli::EngineLockFree() {
  // Only a look: the application takes the lock itself when the engine starts, and a second check after the
  // sign-in catches a program that started in between.
  ProcessLock probe(EngineLockPath(m_env, m_app.locations().dataRootFolder()));
  return probe.tryLock();
}

int Cli::SignIn(const std::string& user, const std::string& password, bool remember) {
  if (!EngineLockFree())
    return Fail(
        "another Kelda program (the desktop program or kelda-cli) runs the tasks of this user; "
        "close it or let it finish first");
  const auto answer =
      call("login", {T(user), T(password), ScriptValue::Boolean(true), ScriptValue::Boolean(remember)});
  if (!answer || answer->empty()) return Fail("sign-in did not answer");
  const auto result = ParseObject((*answer)[0].text());
  const int status = result && result->has("status") ? result->getValue<int>("status") : -1;
  if (status != 0) {
    std::string message = answer->size() > 1 ? (*answer)[1].text() : std::string();
    if (message.empty() && result) message = MemberText(*result, "message");
    return Fail("sign-in as " + user + " failed" + (message.empty() ? "" : ": " + message));
  }
  if (!m_app.RunsEngine())
    return Fail(
        "another Kelda program (the desktop program or kelda-cli) runs the tasks of this user; "
        "close it or let it finish first");
  return kExitDone;
}

int Cli::Login() {
  const auto saved = LastSignIn(m_app);
  std::string user = m_request.user;
  if (user.empty() && saved) user = saved->user;
  if (user.empty()) {
    auto typed = PromptUser();
    if (!typed) return Fail("login needs a user name", kExitUsage);
    user = *typed;
  }
  std::string password;
  bool fromKeyring = false;
  if (const char* given = std::getenv("KELDA_PASSWORD"); given && *given) {
    password = given;
  } else if (saved && saved->user == user && !saved->password.empty()) {
    password = saved->password;
    fromKeyring = true;
  } else if (auto typed = PromptPassword(user)) {
    password = *typed;
  } else {
    return Fail("no password: set KELDA_PASSWORD or run at a terminal");
  }
  // A password taken from the keyring stays remembered; --remember keeps a new one.
  const bool remember = m_request.remember || fromKeyring;
  const int code = SignIn(user, password, remember);
  if (code != kExitDone) return code;
  // As the page does after a sign-in: the record makes this the user later commands sign in as, keeping the
  // settings an earlier record of the user had.
  Object record(Poco::JSON_PRESERVE_KEY_ORDER);
  if (saved && saved->user == user) record = *saved->record;
  record.set("strUserName", user);
  record.set("strPassword", remember ? password : std::string());
  record.set("bSavePass", remember);
  record.set("bAutoLogin", true);
  if (!m_app.account().SaveLoginUserInfo(Stringify(record))) return Fail("cannot save the sign-in record");
  if (m_request.remember) {
    const auto kept = LastSignIn(m_app);
    if (!kept || kept->password.empty())
      std::fprintf(stderr, "no keyring is running; the password is not remembered\n");
  }
  std::fprintf(stderr, "signed in as %s\n", user.c_str());
  return kExitDone;
}

int Cli::Logout() {
  const auto saved = LastSignIn(m_app);
  if (!saved) {
    std::fprintf(stderr, "not signed in\n");
    return kExitDone;
  }
  // The record keeps the user's settings; only the session, and with --forget the password, go.
  Object record = *saved->record;
  record.set("bAutoLogin", false);
  if (m_request.forget) {
    record.set("bSavePass", false);
    record.set("strPassword", std::string());
  }
  if (!m_app.account().SaveLoginUserInfo(Stringify(record))) return Fail("cannot save the sign-in record");
  std::fprintf(stderr, "signed out %s%s\n", saved->user.c_str(),
               m_request.forget ? "; the remembered password is gone" : "");
  return kExitDone;
}

int Cli::SignInFromSaved() {
  const auto saved = LastSignIn(m_app);
  if (!saved || !saved->active) return Fail("not signed in; run kelda-cli login first");
  std::string password;
  if (const char* given = std::getenv("KELDA_PASSWORD"); given && *given)
    password = given;
  else if (!saved->password.empty())
    password = saved->password;
  else if (auto typed = PromptPassword(saved->user))
    password = *typed;
  else
    return Fail("no password for " + saved->user +
                ": set KELDA_PASSWORD, run at a terminal, or sign in with kelda-cli login --remember");
  return SignIn(saved->user, password, !saved->password.empty() && password == saved->password);
}

std::optional<std::vector<TaskRow>> Cli::TaskList() {
  const auto answer = call("getDownTask", {T("getType=0&from=0&to=100000")});
  if (!answer || answer->empty()) return std::nullopt;
  return ParseTaskList((*answer)[0].text());
}

std::optional<TaskRow> Cli::OneTask(const std::string& idOrPrefix, int& exitCode) {
  const auto tasks = TaskList();
  if (!tasks) {
    exitCode = Fail("cannot read the task list");
    return std::nullopt;
  }
  std::string errorText;
  auto task = FindTask(*tasks, idOrPrefix, errorText);
  if (!task) exitCode = Fail(errorText);
  return task;
}

std::optional<std::vector<TypeProgress>> Cli::Counts(const TaskRow& task) {
  const auto answer = call("getTaskDownloaded", {T("id=" + task.id + "&downid=" + task.downid)});
  if (!answer || answer->empty()) return std::nullopt;
  auto counts = ParseTaskCounts((*answer)[0].text(), task.byteCheck);
  // Before the manager's first statistics pass over a task loaded at sign-in, a type counts nothing selected.
  if (counts) {
    for (auto& count : *counts) {
      if (count.selected == 0 && count.type != "weekzip") count.selected = task.documents;
    }
  }
  return counts;
}

int Cli::Run() {
  const std::string& command = m_request.command;
  if (command == "login") return Login();
  if (command == "logout") return Logout();
  if (const int code = SignInFromSaved(); code != kExitDone) return code;
  if (Interrupted()) return kExitInterrupted;
  if (command == "search") return Search();
  if (command == "get") return Get();
  if (command == "tasks") return Tasks();
  if (command == "pause" || command == "resume" || command == "rm") return Control();
  if (command == "wait") return Wait();
  if (command == "browse") return Browse();
  if (command == "export") return Export();
  if (command == "quota") return Quota();
  if (command == "packages") return Packages();
  if (command == "apps") return Apps();
  return Fail("unknown command " + command, kExitUsage);
}

_exprpatinfo_tag SearchRequest(KeldaApplication& app, const std::string& expression, const std::string& dbs,
                               int rows) {
  _exprpatinfo_tag request;
  request.exp = expression;
  request.dbs = dbs;
  request.from = 0;
  request.to = rows;
  request.displayCols = "pubNumber,appNumber,pubDate,title";
  request.base = app.account().session().openApiParam();
  return request;
}

int Cli::Search() {
  _patsinfo_tag info;
  std::string errorText;
  const auto request = SearchRequest(m_app, m_request.expression, m_request.dbs, m_request.rows);
  if (m_app.openApi().Pub_DownPatsAbsInfo(request, info, errorText) != 0)
    return Fail("search failed: " + errorText);
  Table table{{"pubNumber", "appNumber", "pubDate", "title"}, {}};
  for (const auto& record : info.records)
    table.rows.push_back({record.pubNumber, record.appNumber, record.pubDate, record.title});
  std::fprintf(stderr, "%u hits\n", info.total);
  Print(FormatListing(table, m_request.format));
  return kExitDone;
}

int Cli::Get() {
  Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  const std::string id = NewGuidText();
  if (id.empty()) return Fail("cannot make a task id");
  std::string name = m_request.name;
  if (m_request.numbersFile.empty()) {
    // The task needs its hit count, as the page gives it from the search it shows.
    _patsinfo_tag info;
    std::string errorText;
    const auto request = SearchRequest(m_app, m_request.expression, m_request.dbs, 1);
    if (m_app.openApi().Pub_DownPatsAbsInfo(request, info, errorText) != 0)
      return Fail("search failed: " + errorText);
    if (info.total == 0) return Fail("the expression finds no documents");
    param.set("downType", 1);
    param.set("srchExpr", m_request.expression);
    param.set("sumPat", static_cast<int>(info.total));
    if (name.empty()) name = m_request.expression;
  } else {
    std::ifstream in(m_request.numbersFile);
    if (!in) return Fail("cannot read " + m_request.numbersFile);
    std::string list, line;
    while (std::getline(in, line)) {
      line.erase(0, line.find_first_not_of(" \t\r"));
      line.erase(line.find_last_not_of(" \t\r") + 1);
      if (!line.empty()) list += (list.empty() ? "" : ",") + line;
    }
    if (list.empty()) return Fail(m_request.numbersFile + " holds no numbers");
    param.set("downType", 6);
    param.set("numberList", list);
    if (name.empty()) name = std::filesystem::path(m_request.numbersFile).stem().string();
  }
  std::string folder =
      m_request.folder.empty() ? m_app.locations().defaultDownloadFolder() : m_request.folder;
  if (folder.empty()) return Fail("no download folder; give one with --to DIR");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Fail("cannot make " + folder + ": " + error.message());
  folder = std::filesystem::absolute(folder, error).lexically_normal().string();
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  param.set("id", id);
  param.set("downid", "1");
  param.set("byteCheck", m_request.byteCheck);
  param.set("dbs", m_request.dbs);
  param.set("fileDes", name);
  param.set("desFullPath", folder + "/" + FileNameOf(name) + ".pt");
  const auto created = call("newDownTask", {T(Stringify(param))});
  if (!created || created->size() < 2) return Fail("newDownTask did not answer");
  if (!(*created)[0].boolean()) return Fail("cannot make the task: " + (*created)[1].text());
  if (m_request.detach) {
    Print(id + "\n");
    return kExitDone;
  }
  std::fprintf(stderr, "task %s\n", id.c_str());
  int code = kExitDone;
  const auto task = OneTask(id, code);
  if (!task) return code;
  return Follow(*task);
}

int Cli::Tasks() {
  const auto tasks = TaskList();
  if (!tasks) return Fail("cannot read the task list");
  Table table{{"id", "status", "documents", "types", "name", "path", "finished"}, {}};
  for (const auto& task : *tasks) {
    if (m_request.which == "running" &&
        !(task.status == 1 || task.status == 2 || task.status == 3 || task.status == 5))
      continue;
    if (m_request.which == "done" && task.status != 4) continue;
    std::string types;
    for (const char* type : {"abs", "pdf", "xml", "prs", "cit", "fam"}) {
      std::string ignored;
      if (task.byteCheck & *ContentBitsOf(type, ignored))
        types += (types.empty() ? "" : ",") + std::string(type);
    }
    table.rows.push_back({task.id, StatusName(task.status), std::to_string(task.documents), types, task.name,
                          task.folder, task.finished});
  }
  Print(FormatListing(table, m_request.format));
  return kExitDone;
}

int Cli::Control() {
  const std::string& command = m_request.command;
  const bool all = m_request.taskId == "ALL";
  std::vector<TaskRow> targets;
  if (all) {
    const auto tasks = TaskList();
    if (!tasks) return Fail("cannot read the task list");
    targets = *tasks;
  } else {
    int code = kExitDone;
    auto task = OneTask(m_request.taskId, code);
    if (!task) return code;
    targets.push_back(*task);
  }
  for (const auto& task : targets) {
    const std::string key = "id=" + task.id + "&downid=" + task.downid;
    int controlCommand = 0;
    if (command == "resume") controlCommand = 1;
    if (command == "pause") controlCommand = 2;
    // Completed tasks and the others are deleted by two commands.
    if (command == "rm") controlCommand = task.status == 4 ? 4 : 3;
    m_dispatcher.Dispatch("ctrlDownTask", {T(key), ScriptValue::Integer(controlCommand),
                                           ScriptValue::Integer(m_request.withData)});
  }
  // ctrlDownTask sends no answer; a task list after it runs once the commands before it have.
  if (!TaskList()) return Fail("cannot read the task list");
  std::fprintf(stderr, "%s: %zu task%s\n", command.c_str(), targets.size(), targets.size() == 1 ? "" : "s");
  return kExitDone;
}

int Cli::Wait() {
  int code = kExitDone;
  const auto task = OneTask(m_request.taskId, code);
  if (!task) return code;
  if (task->status == 3 || task->status == 5) {
    // Following a paused task means letting it run.
    m_dispatcher.Dispatch("ctrlDownTask", {T("id=" + task->id + "&downid=" + task->downid),
                                           ScriptValue::Integer(1), ScriptValue::Integer(0)});
  }
  return Follow(*task);
}

int Cli::Follow(const TaskRow& followed) {
  ProgressView progress(Colour());
  TaskRow task = followed;

  const auto key = "id=" + task.id + "&downid=" + task.downid;
  for (;;) {
    if (Interrupted()) {
      // Paused, the task stops at a clean point of its own; the engine's orderly stop below finishes that.
      m_dispatcher.Dispatch("ctrlDownTask", {T(key), ScriptValue::Integer(2), ScriptValue::Integer(0)});
      TaskList();
      std::fprintf(stderr, "interrupted; the task is paused. Continue it with: kelda-cli resume %s\n",
                   task.id.c_str());
      return kExitInterrupted;
    }
    int code = kExitDone;
    const auto current = OneTask(task.id, code);
    if (!current) return code;
    task = *current;
    if (auto counts = Counts(task)) progress.draw(*counts);
    if (task.status == 4 || task.status == 5 || task.status == 11) break;
    if (task.status == 3) {
      std::fprintf(stderr, "the task was paused; continue it with: kelda-cli resume %s\n", task.id.c_str());
      return kExitFailed;
    }
    std::this_thread::sleep_for(250ms);
  }

  // The counts come from the manager's statistics pass, which may see the end of the task a moment later.
  std::vector<TypeProgress> counts = progress.shown();
  const auto settled = std::chrono::steady_clock::now() + 10s;
  const auto counted = [&] {
    for (const auto& count : counts) {
      if (count.done < count.selected || count.selected < task.documents) return false;
    }
    return true;
  };
  while (task.status == 4 && !counted() && std::chrono::steady_clock::now() < settled && !Interrupted()) {
    std::this_thread::sleep_for(250ms);
    if (auto again = Counts(task)) counts = *again;
  }
  progress.draw(counts);
  // The task's counts take documents the service had no content of as done; the task's database tells them.
  // Only records and full texts count: a document without legal status, citations or family has them all.
  const int filesAndRecords = task.byteCheck & (kContentAbs | kContentPdf | kContentXml);
  bool unknownMissing = false;
  if (task.status == kTaskCompleted && filesAndRecords != 0) {
    const auto missing = m_app.taskManager().NotAvailableCounts(task.id, task.downid, filesAndRecords);
    // Without its database nothing shows what arrived; the task cannot be called done.
    unknownMissing = !missing;
    if (unknownMissing)
      std::fprintf(stderr,
                   "kelda-cli: cannot read the task's database to count the documents not available\n");
    for (auto& count : counts) {
      const auto bit = ContentBitOfName(count.type);
      if (!missing || !bit) continue;
      if (const auto found = missing->find(*bit); found != missing->end()) count.unavailable = found->second;
    }
  }
  const int code = unknownMissing ? kExitNotAvailable : ExitCodeOfTask(task.status, counts);
  Table table{{"id", "status", "type", "done", "selected", "unavailable"}, {}};
  for (const auto& count : counts)
    table.rows.push_back({task.id, StatusName(task.status), count.type, std::to_string(count.done),
                          std::to_string(count.selected), std::to_string(count.unavailable)});
  Print(FormatListing(table, m_request.format));
  if (code == kExitFailed) {
    const auto answer = call("getTaskDownloaded", {T(key)});
    const std::string message = answer && answer->size() > 1 ? (*answer)[1].text() : std::string();
    std::fprintf(stderr, "the task failed%s%s\n", message.empty() ? "" : ": ", message.c_str());
  } else if (code == kExitNotAvailable) {
    std::string which;
    for (const auto& count : counts) {
      const int missingCount = std::max(0, count.selected - count.done) + count.unavailable;
      if (missingCount > 0)
        which += (which.empty() ? "" : ", ") + count.type + " " + std::to_string(missingCount);
    }
    std::fprintf(stderr, "finished; some documents were not available (%s)\n", which.c_str());
  }
  return code;
}

int Cli::Browse() {
  int code = kExitDone;
  const auto task = OneTask(m_request.taskId, code);
  if (!task) return code;
  std::vector<std::string> columns = m_request.columns;
  if (columns.empty()) columns = {"pubNumber", "appNumber", "pubDate", "title"};
  std::string displayCols;
  for (const auto& column : columns) displayCols += (displayCols.empty() ? "" : ",") + column;
  Object param(Poco::JSON_PRESERVE_KEY_ORDER);
  param.set("id", task->id);
  param.set("downid", task->downid);
  Poco::JSON::Array::Ptr conditions = new Poco::JSON::Array;
  for (const auto& [column, text] : m_request.filters) {
    Object::Ptr condition = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    condition->set("col", column);
    condition->set("value", text);
    conditions->add(condition);
  }
  param.set("exp", conditions);
  param.set("displayCols", displayCols);
  param.set("order", m_request.order);
  param.set("from", (m_request.page - 1) * m_request.pageSize);
  param.set("to", m_request.page * m_request.pageSize);
  const auto answer = call("browseTaskPatent", {T(Stringify(param))});
  if (!answer || answer->empty()) return Fail("browse did not answer");
  const auto page = ParseObject((*answer)[0].text());
  if (!page) return Fail("browse answered no page");
  if (page->has("status") && page->getValue<int>("status") != 0)
    return Fail("browse failed: " + MemberText(*page, "message"));
  Table table{columns, {}};
  if (const auto results = page->getArray("results")) {
    for (std::size_t i = 0; i < results->size(); ++i) {
      const auto row = results->getObject(static_cast<unsigned>(i));
      std::vector<std::string> cells;
      for (const auto& column : columns)
        cells.push_back(row ? MemberText(*row, column.c_str()) : std::string());
      table.rows.push_back(std::move(cells));
    }
  }
  std::fprintf(stderr, "page %d: %zu documents\n", m_request.page, table.rows.size());
  Print(FormatListing(table, m_request.format));
  return kExitDone;
}

int Cli::Export() {
  int code = kExitDone;
  const auto task = OneTask(m_request.taskId, code);
  if (!task) return code;
  int columns = 0x7FFFFFFF;
  if (!m_request.columns.empty()) {
    std::string errorText;
    const auto bits = ExportColumnBitsOf(m_request.columns, errorText);
    if (!bits) return Fail(errorText, kExitUsage);
    columns = *bits;
  }
  std::error_code error;
  std::filesystem::create_directories(m_request.folder, error);
  const std::string folder = std::filesystem::absolute(m_request.folder, error).lexically_normal().string();
  const auto answer = call("exportTaskData",
                           {T(task->id), T(task->downid), ScriptValue::Integer(m_request.byteCheck),
                            ScriptValue::Integer(columns), T(folder)},
                           std::chrono::hours(24));
  if (!answer || answer->size() < 2) return Fail("export did not answer");
  if (!(*answer)[0].boolean()) return Fail("export failed: " + (*answer)[1].text());
  std::fprintf(stderr, "exported to %s\n", folder.c_str());
  return kExitDone;
}

int Cli::Quota() {
  const auto answer = call("getRealTimeDownCnt", {});
  if (!answer || answer->empty()) return Fail("getRealTimeDownCnt did not answer");
  const auto counts = ParseObject((*answer)[0].text());
  if (!counts) return Fail("no counters");
  Table table{{"counter", "value"}, {}};
  std::vector<std::string> names;
  counts->getNames(names);
  for (const auto& name : names) table.rows.push_back({name, MemberText(*counts, name.c_str())});
  Print(FormatListing(table, m_request.format));
  return kExitDone;
}

int Cli::Packages() {
  std::vector<_issue_tag> issues;
  std::string errorText;
  if (m_app.openApi().Pub_GetIssuesInfo(m_app.account().session().openApiParam(), issues, errorText) != 0)
    return Fail("cannot list the packages: " + errorText);
  if (m_request.packageId.empty()) {
    Table table{{"id", "issue", "name", "dataType", "textType", "bytes"}, {}};
    for (const auto& issue : issues) {
      for (const auto& zip : issue.zipInfoList)
        table.rows.push_back({zip.zipId, issue.issueName, zip.zipName, std::to_string(zip.dataType),
                              std::to_string(zip.textType), std::to_string(zip.fileSize)});
    }
    Print(FormatListing(table, m_request.format));
    return kExitDone;
  }
  for (const auto& issue : issues) {
    for (const auto& zip : issue.zipInfoList) {
      if (zip.zipId != m_request.packageId) continue;
      std::string folder =
          m_request.folder.empty() ? m_app.locations().defaultDownloadFolder() : m_request.folder;
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) return Fail("cannot make " + folder + ": " + error.message());
      folder = std::filesystem::absolute(folder, error).lexically_normal().string();
      if (!folder.empty() && folder.back() == '/') folder.pop_back();
      Object param(Poco::JSON_PRESERVE_KEY_ORDER);
      param.set("id", zip.zipId);
      param.set("downid", "1");
      param.set("downType", 2);
      param.set("downUrl", zip.url);
      param.set("fileDes", zip.zipName);
      param.set("desFullPath", folder + "/" + FileNameOf(zip.zipName));
      // The package's progress counts kilobytes.
      param.set("dblTotal", zip.fileSize / 1024.0);
      const auto created = call("newDownTask", {T(Stringify(param))});
      if (!created || created->size() < 2) return Fail("newDownTask did not answer");
      if (!(*created)[0].boolean()) return Fail("cannot make the task: " + (*created)[1].text());
      std::fprintf(stderr, "task %s\n", zip.zipId.c_str());
      int code = kExitDone;
      const auto task = OneTask(zip.zipId, code);
      if (!task) return code;
      return Follow(*task);
    }
  }
  return Fail("no package " + m_request.packageId);
}

std::optional<std::vector<InstalledApp>> Cli::InstalledApps(std::string& errorText) {
  const auto answer = call("getExAppDownloaded", {T("")});
  if (!answer || answer->empty()) {
    errorText = "getExAppDownloaded did not answer";
    return std::nullopt;
  }
  auto apps = ParseInstalledApps((*answer)[0].text());
  if (!apps) errorText = "no app list" + (answer->size() > 1 ? ": " + (*answer)[1].text() : std::string());
  return apps;
}

std::optional<std::vector<CatalogueApp>> Cli::Catalogue(std::string& errorText) {
  // Where the page finds it: the kdExAppUrl of its settings, relative to the open API the program runs with.
  const auto ini = ParseObject(m_app.localMembers().GetIniInfo());
  const std::string url =
      ini ? ResolveAddress(MemberText(*ini, "kdExAppUrl"), MemberText(*ini, "openQuorv")) : std::string();
  if (url.empty()) {
    errorText = "no address of the app catalogue (kdExAppUrl in kdconfig.ini)";
    return std::nullopt;
  }
  const TransferAnswer answer = m_app.Get(url);
  if (answer.code != 0) {
    errorText = "cannot read the app catalogue at " + url + ": " + answer.errorText;
    return std::nullopt;
  }
  auto apps = ParseCatalogue(answer.body);
  if (!apps) errorText = "the answer of " + url + " is no app catalogue";
  return apps;
}

std::string Cli::AppFolder() {
  // As the page does: kdExAppDir, a relative one under the user's default folder, else beside the task list.
  const auto ini = ParseObject(m_app.localMembers().GetIniInfo());
  std::string dir = ini ? MemberText(*ini, "kdExAppDir") : std::string();
  if (dir.empty()) dir = "ExApps";
  if (dir.front() == '/') return dir;
  const auto saved = LastSignIn(m_app);
  if (!saved) return {};
  std::string base = MemberText(*saved->record, "strDefSaveDir");
  if (base.empty())
    base =
        std::filesystem::path(m_app.localMembers().GetDownTaskFilePath(saved->user)).parent_path().string();
  if (base.empty()) return {};
  return (std::filesystem::path(base) / dir).lexically_normal().string();
}

int Cli::InstallApp() {
  std::string errorText;
  const auto catalogue = Catalogue(errorText);
  if (!catalogue) return Fail(errorText);
  const auto app = FindCatalogueApp(*catalogue, m_request.appId, errorText);
  if (!app) return Fail(errorText);
  if (app->srcZipUrl.empty()) return Fail("the catalogue gives no download address for " + app->name);
  const std::string folder = AppFolder();
  if (folder.empty()) return Fail("no folder for apps; set kdExAppDir in kdconfig.ini to one");
  if (Interrupted()) return kExitInterrupted;

  // The store adds the app before the command returns and then downloads it on a worker of its own; the
  // worker's answer ends the wait.
  m_dispatcher.Dispatch("downloadExApp", {T(ExAppInstallParam(*app, folder))});
  const auto installed = InstalledApps(errorText);
  if (!installed) return Fail(errorText);
  const auto added = std::find_if(installed->begin(), installed->end(),
                                  [&](const InstalledApp& mine) { return mine.name == app->name; });
  if (added == installed->end()) return Fail("cannot add " + app->name + " to the installed apps");
  const std::string id = added->id;
  std::fprintf(stderr, "installing %s %s as app %s into %s\n", app->name.c_str(), app->version.c_str(),
               id.c_str(), folder.c_str());

  ProgressView progress(Colour());
  // Kilobytes begun, as a package task counts them, so that a small app does not show 0 of 0.
  const auto kilobytes = [](int64_t bytes) { return static_cast<int>((bytes + 1023) / 1024); };
  const auto show = [&](const InstalledApp& mine) {
    progress.draw({{"app", kilobytes(mine.localSize), kilobytes(mine.fileSize)}});
  };
  std::optional<ValueList> result;
  while (!result) {
    if (Interrupted()) {
      // The stop signal ends the transfer at its next progress report; the worker then answers nothing and
      // leaves the app listed as incomplete.
      m_app.StopAll(60s);
      std::fprintf(
          stderr,
          "interrupted; %s is not installed (listed as incomplete). Install it again with: kelda-cli "
          "apps install %s\n",
          app->name.c_str(), m_request.appId.c_str());
      return kExitInterrupted;
    }
    result = m_answers.take("downloadExApp", 250ms);
    // A worker answers before it counts as finished, so once every worker has finished an answer is there
    // or never comes.
    if (!result && m_dispatcher.WaitForWorkers(0ms)) {
      result = m_answers.take("downloadExApp", 0ms);
      if (!result) return Fail("installing " + app->name + " ended without an answer");
    }
    if (auto now = InstalledApps(errorText)) {
      for (const auto& mine : *now) {
        if (mine.id == id) show(mine);
      }
    }
  }
  const auto outcome = result->empty() ? nullptr : ParseObject((*result)[0].text());
  const int status = outcome && outcome->has("status") ? outcome->getValue<int>("status") : -1;
  const auto after = InstalledApps(errorText);
  if (!after) return Fail(errorText);
  std::vector<InstalledApp> mine;
  for (const auto& entry : *after) {
    if (entry.id == id) mine.push_back(entry);
  }
  // Success is the worker's answer and a complete package in the list; either alone could be stale.
  if (status != 0 || mine.empty() || !mine.front().complete) {
    std::string message = result->size() > 1 ? (*result)[1].text() : std::string();
    if (message.empty())
      message = status == 0 ? "the package is listed incomplete" : "result " + std::to_string(status);
    return Fail("installing " + app->name + " failed: " + message +
                ". Install it again, or remove what is left with: kelda-cli apps remove " + id);
  }
  show(mine.front());
  Print(FormatListing(AppsListing(mine, {}), m_request.format));
  std::fprintf(stderr, "installed %s in %s\n", app->name.c_str(),
               std::filesystem::path(mine.front().zipPath).replace_extension().c_str());
  return kExitDone;
}

int Cli::Apps() {
  std::string errorText;
  // The engine fills the store from ExAppInfo.db a moment after the sign-in; what is listed, installed or
  // removed must not depend on that moment.
  if (!m_app.exApps().LoadExApps(errorText)) return Fail("cannot read the installed apps: " + errorText);
  if (m_request.appAction == "install") return InstallApp();
  const auto installed = InstalledApps(errorText);
  if (!installed) return Fail(errorText);
  if (m_request.appAction == "remove") {
    const auto app = std::find_if(installed->begin(), installed->end(),
                                  [&](const InstalledApp& mine) { return mine.id == m_request.appId; });
    if (app == installed->end()) return Fail("no app " + m_request.appId);
    // uninstallExApp answers nothing; the list after it tells whether it went.
    m_dispatcher.Dispatch("uninstallExApp", {T("id=" + app->id)});
    const auto left = InstalledApps(errorText);
    if (!left) return Fail(errorText);
    if (std::any_of(left->begin(), left->end(), [&](const InstalledApp& mine) { return mine.id == app->id; }))
      return Fail("app " + app->id + " was not removed");
    std::fprintf(stderr, "removed app %s (%s); its unpacked files in %s stay\n", app->id.c_str(),
                 app->name.c_str(), std::filesystem::path(app->zipPath).replace_extension().c_str());
    return kExitDone;
  }
  // The catalogue only adds what could be installed; without it the installed apps are still listed.
  auto catalogue = Catalogue(errorText);
  if (!catalogue) {
    std::fprintf(stderr, "kelda-cli: %s; only installed apps are listed\n", errorText.c_str());
    catalogue.emplace();
  }
  Print(FormatListing(AppsListing(*installed, *catalogue), m_request.format));
  return kExitDone;
}

}  // namespace
}  // namespace kelda::cli

int main(int argc, char** argv) {
  using namespace kelda::cli;
  const ParseOutcome parsed = ParseCommandLine(argc, argv);
  if (!parsed.request) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.exitCode;
  }
  const int outputFd = kelda::TakeStdoutForAnswers();
  if (outputFd < 0 || !(g_output = fdopen(outputFd, "w"))) {
    std::fprintf(stderr, "kelda-cli: cannot set up the output\n");
    return kExitFailed;
  }
  // The core's own diagnostics on descriptor 1 (failed requests the engine retries or counts) are not for a
  // person at a terminal; kelda-bridge keeps them on standard error, kelda-cli drops them.
  if (const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC); quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    close(quiet);
  }
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const kelda::Environment env = kelda::Environment::fromProcess();
  kelda::Settings settings;
  std::string errorText;
  if (!kelda::LoadSettings(parsed.request->settingsArguments, env, settings, errorText)) {
    std::fprintf(stderr, "kelda-cli: %s\n", errorText.c_str());
    return kExitUsage;
  }
  kelda::KeldaApplication::Options options;
  options.engineTiming.monitorWait = std::chrono::milliseconds(1000);
  auto app = std::make_unique<kelda::KeldaApplication>(settings, env, std::move(options));
  int code = kExitFailed;
  {
    Cli cli(*app, env, *parsed.request);
    code = cli.Run();
  }
  if (!app->StopAll(std::chrono::seconds(60))) {
    // Something still runs past its deadline and may use the application; leave without destroying it.
    std::fflush(g_output);
    std::fflush(stderr);
    std::_Exit(code);
  }
  app.reset();
  return code;
}
