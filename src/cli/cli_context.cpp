/*
 * Runs one kelda-cli invocation as a client of the user's engine host. connect starts or reaches
 * the host and checks that it serves the same data folder. Commands then go out through send, and
 * their answers come back through the answer queue, which take polls in quarter-second slices. A
 * process-wide flag set by the signal handler lets these waits and the commands' loops stop early.
 * A quiet flag set in the Cli constructor silences notes and progress. ProgressView draws per-type
 * counts on standard error.
 */
#include "cli/cli_context.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "bridge/call_recognizer.h"
#include "bridge/host_wire.h"
#include "platform/launcher.h"
#include "platform/locations.h"
#include "platform/paths.h"

namespace kelda::cli {

namespace {

// A signal handler can reach nothing else: this is the only state the process keeps outside its Cli.
volatile std::sig_atomic_t g_interrupted = 0;
// --quiet: progress is not drawn.
bool g_quiet = false;

// Stores the signal number itself, not just a flag, so InterruptedExitCode can tell SIGINT from
// SIGTERM; a second signal overwrites the first.
void OnInterrupt(int signal) {
  g_interrupted = signal;
}

}  // namespace

// The action is value-initialised, so sa_flags is zero: SA_RESTART is not requested, and the
// handler stays installed after each signal, so repeated signals keep setting the flag instead of
// killing the process.
void WatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
  return g_interrupted != 0;
}

int InterruptedExitCode() {
  return g_interrupted == SIGTERM ? kExitTerminated : kExitInterrupted;
}

void Note(const char* format, ...) {
  // Only notes honour --quiet; Fail and warnings print through fprintf directly and are never
  // silenced.
  if (g_quiet) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

int Fail(const std::string& text, int code) {
  std::fprintf(stderr, "kelda-cli: %s\n", text.c_str());
  return code;
}

ScriptValue Arg(const std::string& text) {
  return ScriptValue::Text(text);
}

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string list;
  for (const auto& column : columns) list += (list.empty() ? "" : ",") + column;
  return list;
}

namespace {

const char kEngineBusy[] =
    "another Kelda program (the desktop program or kelda-cli) runs the tasks of this user; "
    "close it or let it finish first";

DataLocations LocationsOf(const Settings& settings, const Environment& env) {
  const auto downloads = DefaultDownloadFolders(env);
  return DataLocations(DataRootFolder(settings, env), downloads.preferred, downloads.fallback);
}

}  // namespace

// m_locations is built from settings and env in the initialiser list, so it depends on m_settings
// and m_env being declared before it in the class.
Cli::Cli(const Settings& settings, const Environment& env, Request request, std::FILE* output)
    : m_settings(settings),
      m_env(env),
      m_request(std::move(request)),
      m_output(output),
      m_locations(LocationsOf(settings, env)) {
  // The verbosity values follow ParseCommandLine: -1 for --quiet, 0 by default, 1 for --verbose.
  g_quiet = m_request.verbosity < 0;
}

Cli::~Cli() = default;

int Cli::connect() {
  // The host is started with "--serve" followed by the non-empty
  // --open-api/--download-service/--data-dir/--config pairs, so a host this run starts uses the
  // same settings.
  std::vector<std::string> argv{HostProgramPath(m_env), "--serve"};
  if (argv.front().empty()) return Fail("cannot find kelda-bridge, which runs the tasks of this user");
  argv.insert(argv.end(), m_request.settingsArguments.begin(), m_request.settingsArguments.end());
  std::string errorText;
  // On success ConnectToEngine fills m_answers and m_host; kBusy is reported apart because it
  // needs the user to close another program, not fix settings.
  const EngineReach reach = ConnectToEngine(EngineSocketPath(m_env, m_locations.dataRootFolder()),
                                            EngineLockPath(m_env, m_locations.dataRootFolder()), argv, m_env,
                                            m_answers, m_host, errorText);
  if (reach == EngineReach::kBusy) return Fail(kEngineBusy);
  if (reach != EngineReach::kConnected) return Fail(errorText);
  // One host serves the user; one started for another data folder (--data-dir) has other tasks.
  const auto answer = call("hostState", {});
  // An empty or unparsable answer skips the check below, as does a host that reports no data root.
  const auto state = answer && !answer->empty() ? HostStateOfJson((*answer)[0].text()) : std::nullopt;
  if (state && !state->dataRoot.empty() && state->dataRoot != m_locations.dataRootFolder())
    return Fail("Kelda runs the tasks of this user with the data folder " + state->dataRoot + ", not " +
                m_locations.dataRootFolder() + "; let it finish (it leaves when idle) or use that folder");
  return kExitDone;
}

std::optional<ValueList> Cli::call(const std::string& name, const ValueList& values,
                                   std::chrono::milliseconds timeout) {
  send(name, values);
  return take(name, timeout);
}

void Cli::send(const std::string& name, const ValueList& values) {
  // The page passes a function for the answer; over the host's lines a marker stands for it.
  ValueList arguments = values;
  // The marker goes after the caller's values, as the last argument.
  if (TakesCallback(name)) arguments.push_back(ScriptValue::Function(nullptr));
  std::string errorText;
  // Without a host nothing is sent and nothing is printed; a failed call with no error text is
  // also silent, and the later take simply times out.
  if (m_host && !m_host->Call(name, arguments, errorText) && !errorText.empty())
    std::fprintf(stderr, "kelda-cli: %s: %s\n", name.c_str(), errorText.c_str());
}

std::optional<ValueList> Cli::take(const std::string& name, std::chrono::milliseconds timeout) {
  // In slices, so that a host that goes away ends the wait at once, and so does a signal that arrives while
  // waiting (the host finishes the command on its own). A command sent after the signal, such as the pause
  // that follows it, is still waited for.
  const bool interruptedBefore = Interrupted();
  // Example: a 120 s timeout gives up to 480 waits of 250 ms; the clamp makes the last slice
  // shorter and never negative.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto answer =
        m_answers.take(name, std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(250)));
    // The loop also ends when the host closes or the whole timeout has passed; in each case one
    // last non-blocking take collects an answer that arrived meanwhile.
    if (answer || left.count() <= 0 || !m_host || !m_host->open() || (!interruptedBefore && Interrupted()))
      return answer ? answer : m_answers.take(name, std::chrono::milliseconds(0));
  }
}

ScriptValue Cli::result(const std::string& name, const ValueList& values) {
  std::string errorText;
  // Unlike call, the answer comes as Call's return value, not through the queue; a missing host or
  // failed call gives a default ScriptValue.
  auto value = m_host ? m_host->Call(name, values, errorText) : std::nullopt;
  return value.value_or(ScriptValue());
}

bool Cli::workersDone(std::chrono::milliseconds) {
  return !m_host || !m_host->open();
}

void Cli::print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), m_output);
  std::fflush(m_output);
}

void Cli::printListing(const Table& table) {
  print(FormatListing(table, m_request.format));
}

bool Cli::colour() const {
  // Reads TERM and NO_COLOR from the Cli's Environment, so colour only shows when standard error
  // is a terminal, TERM is not "dumb" and NO_COLOR is unset or empty.
  return ColourWanted(isatty(STDERR_FILENO) != 0, m_env.get("TERM"), m_env.get("NO_COLOR"));
}

// A dumb terminal cannot move the cursor back over the bars; it gets the plain lines a pipe gets.
ProgressView::ProgressView(bool colour)
    : m_terminal(isatty(STDERR_FILENO) != 0 &&
                 std::string(std::getenv("TERM") ? std::getenv("TERM") : "") != "dumb"),
      m_colour(colour) {}

void ProgressView::draw(const std::vector<TypeProgress>& counts) {
  if (g_quiet) return;
  // A change in the number of content types resets every meter, since indexes no longer match
  // earlier samples.
  if (m_meters.size() != counts.size()) m_meters.assign(counts.size(), RateMeter());
  const auto now = RateMeter::Clock::now();
  for (std::size_t i = 0; i < counts.size(); ++i) m_meters[i].add(now, counts[i].done);
  if (m_terminal) {
    std::string text;
    // Moves the cursor up over the lines drawn last time, so the new bars overwrite them; the
    // first draw moves nothing.
    if (m_linesDrawn > 0) text += "\x1b[" + std::to_string(m_linesDrawn) + "A";
    for (std::size_t i = 0; i < counts.size(); ++i) {
      std::string line = ProgressBarLine(counts[i], m_meters[i].perSecond(), 30);
      // A type turns green once done reaches selected; a type with nothing selected stays
      // uncoloured.
      if (m_colour && counts[i].selected > 0 && counts[i].done >= counts[i].selected)
        line = "\x1b[32m" + line + "\x1b[0m";
      // Returning to column 0 and erasing to the end of the line clears remnants of a longer
      // previous line.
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

}  // namespace kelda::cli
