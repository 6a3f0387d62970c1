#pragma once

// What the commands of kelda-cli share: the application they run over, the request, the command dispatcher
// and its answers, the output, and the helpers more than one kind of command needs. Each command is a
// function of its own, in a file by concern (sign-in, tasks, data, apps).
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bridge/answer_queue.h"
#include "bridge/host_client.h"
#include "cli/cli_core.h"
#include "platform/environment.h"
#include "platform/settings.h"
#include "service/open_api_types.h"
#include "storage/data_locations.h"

namespace kelda::cli {

// SIGINT and SIGTERM set a flag that the command's loops look at; the command then stops in order. A wait
// for the host's answer ends within a quarter of a second of the signal, so a sign-in or a request that
// waits for a silent server does not hold the program.
void WatchInterrupts();
bool Interrupted();
// The exit code of an interrupted run: 130 after SIGINT, 143 after SIGTERM.
int InterruptedExitCode();

// Errors go to standard error with the program's name; a failure the user can do something about says what.
int Fail(const std::string& text, int code = kExitFailed);
// A note for the person at the terminal (what was done, how many), on standard error; --quiet drops it, while
// errors and warnings stay.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

ScriptValue Arg(const std::string& text);

// The columns a search and a browse show unless told otherwise.
inline const std::vector<std::string> kListColumns = {"pubNumber", "appNumber", "pubDate", "title"};
// Columns as the service takes them: "a,b,c".
std::string ColumnList(const std::vector<std::string>& columns);

// One invocation: a client of the user's engine host, which it starts when none runs. The commands run on
// the calling thread; the host's answers to them arrive in the queue.
class Cli {
 public:
  // `output` is where answers go: the real standard output, kept apart from descriptor 1, which points
  // elsewhere so that diagnostics the core prints never mix into a listing a script reads.
  Cli(const Settings& settings, const Environment& env, Request request, std::FILE* output);
  ~Cli();
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;

  // Reaches the engine host; kExitDone, or the exit code of the failure shown.
  int connect();

  const Environment& env() const { return m_env; }
  const Request& request() const { return m_request; }
  const DataLocations& locations() const { return m_locations; }

  // A command and its answer; nothing when none came within `timeout` or the host has gone.
  std::optional<ValueList> call(const std::string& name, const ValueList& values,
                                std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // A command whose answer comes later or never.
  void send(const std::string& name, const ValueList& values);
  std::optional<ValueList> take(const std::string& name, std::chrono::milliseconds timeout);
  // The immediate result of a member the host answers at once (getHisLogin, getIniInfo); undefined when
  // there is none.
  ScriptValue result(const std::string& name, const ValueList& values = {});
  // True once nothing more can answer: the host has closed the connection.
  bool workersDone(std::chrono::milliseconds timeout);

  void print(const std::string& text);
  // A listing in the form the request asks for.
  void printListing(const Table& table);
  bool colour() const;

 private:
  const Settings m_settings;
  const Environment& m_env;
  const Request m_request;
  std::FILE* const m_output;
  const DataLocations m_locations;
  AnswerQueue m_answers;
  std::unique_ptr<HostConnection> m_host;
};

// Progress on standard error: bars redrawn in place on a terminal, else a plain line whenever the counts
// change, so that a log gets no flood of repeated lines.
class ProgressView {
 public:
  explicit ProgressView(bool colour);
  void draw(const std::vector<TypeProgress>& counts);
  const std::vector<TypeProgress>& shown() const { return m_shown; }

 private:
  const bool m_terminal;
  const bool m_colour;
  std::vector<RateMeter> m_meters;
  std::vector<TypeProgress> m_shown;
  int m_linesDrawn = 0;
};

// Sign-in (cli_sign_in.cpp).
// The saved sign-in of the last user, as the core keeps it in AppSetting.db (the password only when it is
// remembered in the keyring).
struct SavedSignIn {
  std::string user;
  std::string password;
  bool active = false;  // signed in and not logged out since
  Poco::JSON::Object::Ptr record;
};
std::optional<SavedSignIn> LastSignIn(Cli& cli);
// How much of a sign-in a command needs: the user's tasks open (listing, browsing, exporting read local data
// only), or a session with the service.
enum class SignInNeed { kTasks, kService };
// The sign-in every command but login and logout runs under: the engine host's own when it has one, else
// the saved one.
int SignInFromSaved(Cli& cli, SignInNeed need);
int Login(Cli& cli);
int Logout(Cli& cli);

// Tasks (cli_tasks.cpp).
std::optional<std::vector<TaskRow>> TaskList(Cli& cli);
// The task the user names; nothing, with the exit code of the failure shown, when there is none.
std::optional<TaskRow> OneTask(Cli& cli, const std::string& idOrPrefix, int& exitCode);
// The folder a new task's data goes to, made and absolute, without a trailing slash: --to, else the user's
// default download folder.
std::optional<std::string> DownloadFolder(Cli& cli, int& exitCode);
// Makes the task of `param` and, unless the request detaches, follows it until it ends.
int MakeTask(Cli& cli, const Poco::JSON::Object& param, const std::string& id);
// Shows a task's progress until it ends, then its counts; the exit code tells how it ended.
int Follow(Cli& cli, const TaskRow& task);
int Get(Cli& cli);
int Tasks(Cli& cli);
int Control(Cli& cli);
// The commands on the one task the request names get that task.
int Wait(Cli& cli, const TaskRow& task);
// A task's fields and counts; exit 1 for a task whose database is missing or cannot be read.
int Show(Cli& cli, const TaskRow& task);

// Data (cli_data.cpp).
// The hit count and first `rows` records of a search under the engine host's session; nothing, with the
// service's reason, when it fails.
std::optional<_patsinfo_tag> SearchHits(Cli& cli, const std::string& expression, const std::string& dbs,
                                        int rows, std::string& errorText);
int Search(Cli& cli);
int Browse(Cli& cli, const TaskRow& task);
int Stats(Cli& cli, const TaskRow& task);
int Export(Cli& cli, const TaskRow& task);
int Quota(Cli& cli);
int Packages(Cli& cli);

// Extension apps (cli_apps.cpp).
int Apps(Cli& cli);

}  // namespace kelda::cli
