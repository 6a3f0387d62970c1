#include "cli/cli_context.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace kelda::cli {

namespace {

// A signal handler can reach nothing else: these are the only state the process keeps outside its
// application object.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<HttpTransport*> g_transport{nullptr};
static_assert(std::atomic<HttpTransport*>::is_always_lock_free);
// --quiet: progress is not drawn.
bool g_quiet = false;

void OnInterrupt(int signal) {
  g_interrupted = signal;
  // Only an atomic store: safe in a signal handler.
  if (HttpTransport* transport = g_transport.load()) transport->Interrupt();
}

}  // namespace

void WatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void InterruptTransfersOnSignal(HttpTransport* transport) {
  g_transport = transport;
  if (transport && g_interrupted != 0) transport->Interrupt();
}

bool Interrupted() {
  return g_interrupted != 0;
}

int InterruptedExitCode() {
  return g_interrupted == SIGTERM ? kExitTerminated : kExitInterrupted;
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

Cli::Cli(KeldaApplication& app, const Environment& env, Request request, std::FILE* output)
    : m_app(app), m_env(env), m_request(std::move(request)), m_output(output), m_dispatcher(app, m_answers) {
  g_quiet = m_request.verbosity < 0;
}

Cli::~Cli() {
  m_dispatcher.WaitForWorkers(std::chrono::seconds(60));
}

std::optional<ValueList> Cli::call(const std::string& name, const ValueList& values,
                                   std::chrono::milliseconds timeout) {
  m_dispatcher.Dispatch(name, values);
  return m_answers.take(name, timeout);
}

void Cli::send(const std::string& name, const ValueList& values) {
  m_dispatcher.Dispatch(name, values);
}

std::optional<ValueList> Cli::take(const std::string& name, std::chrono::milliseconds timeout) {
  return m_answers.take(name, timeout);
}

bool Cli::workersDone(std::chrono::milliseconds timeout) {
  return m_dispatcher.WaitForWorkers(timeout);
}

void Cli::print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), m_output);
  std::fflush(m_output);
}

void Cli::printListing(const Table& table) {
  print(FormatListing(table, m_request.format));
}

bool Cli::colour() const {
  return ColourWanted(isatty(STDERR_FILENO) != 0, m_env.get("TERM"), m_env.get("NO_COLOR"));
}

// A dumb terminal cannot move the cursor back over the bars; it gets the plain lines a pipe gets.
ProgressView::ProgressView(bool colour)
    : m_terminal(isatty(STDERR_FILENO) != 0 &&
                 std::string(std::getenv("TERM") ? std::getenv("TERM") : "") != "dumb"),
      m_colour(colour) {}

void ProgressView::draw(const std::vector<TypeProgress>& counts) {
  if (g_quiet) return;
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

}  // namespace kelda::cli
