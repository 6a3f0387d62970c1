// kelda-cli: the commands of the desktop page for people at a terminal and for scripts. A thin client of the
// user's engine host (kelda-bridge --serve, started when none runs): it sends the same calls the page and
// kelda-bridge use, turns arguments into calls and answers into text; every behaviour stays in the core.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bridge/bridge_host.h"
#include "cli/cli_context.h"
#include "platform/settings.h"
#include "platform/settings_warnings.h"

namespace kelda::cli {
namespace {

// What a command needs before it runs: nothing (login, logout), the user's tasks open, or a session.
enum class Needs { kNothing, kTasks, kService };

struct Command {
  const char* name;
  int (*run)(Cli&);
  Needs needs;
};

// A command on the one task the request names, by its id or the start of it.
template <int (*run)(Cli&, const TaskRow&)>
int OnNamedTask(Cli& cli) {
  int code = kExitDone;
  const auto task = OneTask(cli, cli.request().taskId, code);
  return task ? run(cli, *task) : code;
}

// clang-format off
constexpr Command kCommands[] = {
    {"login", Login, Needs::kNothing},
    {"logout", Logout, Needs::kNothing},
    {"search", Search, Needs::kService},
    {"get", Get, Needs::kService},
    {"tasks", Tasks, Needs::kTasks},
    {"pause", Control, Needs::kTasks},
    {"resume", Control, Needs::kService},
    {"rm", Control, Needs::kTasks},
    {"wait", OnNamedTask<Wait>, Needs::kService},
    {"show", OnNamedTask<Show>, Needs::kTasks},
    {"browse", OnNamedTask<Browse>, Needs::kTasks},
    {"export", OnNamedTask<Export>, Needs::kTasks},
    {"stats", OnNamedTask<Stats>, Needs::kTasks},
    {"quota", Quota, Needs::kService},
    {"packages", Packages, Needs::kService},
    {"apps", Apps, Needs::kService},
};
// clang-format on

int Run(Cli& cli) {
  const std::string& name = cli.request().command;
  for (const auto& command : kCommands) {
    if (name != command.name) continue;
    const int reached = cli.connect();
    if (Interrupted()) return InterruptedExitCode();
    if (reached != kExitDone) return reached;
    if (command.needs != Needs::kNothing) {
      const auto need = command.needs == Needs::kTasks ? SignInNeed::kTasks : SignInNeed::kService;
      const int code = SignInFromSaved(cli, need);
      if (Interrupted()) return InterruptedExitCode();
      if (code != kExitDone) return code;
    }
    return command.run(cli);
  }
  return Fail("unknown command " + name, kExitUsage);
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
  std::FILE* const output = outputFd < 0 ? nullptr : fdopen(outputFd, "w");
  if (!output) {
    std::fprintf(stderr, "kelda-cli: cannot set up the output\n");
    return kExitFailed;
  }
  // The core's own diagnostics on descriptor 1 (failed requests the engine retries or counts) are not for a
  // person at a terminal; kelda-bridge keeps them on standard error, kelda-cli drops them unless --verbose.
  if (const int quiet = parsed.request->verbosity > 0 ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
      quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    close(quiet);
  }
  std::signal(SIGPIPE, SIG_IGN);
  WatchInterrupts();

  const kelda::Environment env = kelda::Environment::fromProcess();
  kelda::Settings settings;
  std::string errorText;
  if (!kelda::LoadSettings(parsed.request->settingsArguments, env, settings, errorText)) {
    std::fprintf(stderr, "kelda-cli: %s\n", errorText.c_str());
    return kExitUsage;
  }
  if (parsed.request->verbosity >= 0) {
    for (const auto& warning : kelda::SettingsWarnings(parsed.request->settingsArguments, env))
      std::fprintf(stderr, "kelda-cli: %s\n", warning.c_str());
  }
  int code = kExitFailed;
  {
    Cli cli(settings, env, *parsed.request, output);
    code = Run(cli);
  }
  // However far the command got, a signal decides the exit code, so scripts can tell it from a failure.
  if (Interrupted()) code = InterruptedExitCode();
  std::fflush(output);
  return code;
}
