#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/application.h"
#include "bridge/bridge_host.h"
#include "bridge/engine_host.h"
#include "platform/environment.h"
#include "platform/settings.h"
#include "platform/settings_warnings.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version") {
      std::printf("kelda-bridge %s\n", KELDA_VERSION);
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::printf(
          "Usage: kelda-bridge [OPTION]...\n"
          "Kelda's headless host: reads one kdApp call a line as JSON on standard input,\n"
          "{\"call\": NAME, \"args\": [...]}, and writes results and answers as JSON lines on standard "
          "output.\n\n"
          "  --open-api URL          open-API base URL\n"
          "  --download-service URL  download-service base URL\n"
          "  --data-dir DIR          folder of Kelda's data (databases, logs)\n"
          "  --config FILE           settings file (INI)\n"
          "  --help                  print this help and exit\n"
          "  --version               print the version and exit\n");
      return 0;
    }
  }
  // Before any thread exists, so that only the watcher takes the stop signals.
  kelda::StopSignalWatcher stopSignals;
  // Taken first, before anything can print to standard output.
  const int answerFd = kelda::TakeStdoutForAnswers();
  if (answerFd < 0) {
    std::fprintf(stderr, "kelda-bridge: cannot set up the answer channel\n");
    return 1;
  }
  // The calls are read through std::cin in large pieces; nothing here mixes C stdio reads with it.
  std::ios_base::sync_with_stdio(false);
  // A reader that goes away ends the answers, not the process: the engine still gets its orderly stop.
  std::signal(SIGPIPE, SIG_IGN);
  const kelda::Environment env = kelda::Environment::fromProcess();
  kelda::Settings settings;
  std::string errorText;
  std::vector<std::string> unused;
  if (!kelda::LoadSettings(argc, argv, env, settings, errorText, &unused)) {
    std::fprintf(stderr, "kelda-bridge: %s\n", errorText.c_str());
    return 2;
  }
  // --serve: the engine host of this user on its socket, instead of one client on the standard streams.
  if (unused.size() == 1 && unused.front() == "--serve") return kelda::RunEngineHost(settings, env);
  if (!unused.empty()) {
    std::fprintf(stderr, "kelda-bridge: unknown argument %s\n", unused.front().c_str());
    return 2;
  }

  for (const auto& warning : kelda::SettingsWarnings(std::vector<std::string>(argv + 1, argv + argc), env))
    std::fprintf(stderr, "kelda-bridge: %s\n", warning.c_str());

  // Nobody sits at a headless host to pick a folder, so selectFolder answers nothing.
  auto app = std::make_unique<kelda::KeldaApplication>(settings, env, kelda::KeldaApplication::Options{});
  auto host = std::make_unique<kelda::BridgeHost>(*app, answerFd);
  // A stop signal ends the sign-in or request under way within a second (it answers as failed), stops the
  // engine the way the end of input does, tasks paused, and leaves: the reader may be blocked on an input
  // that never ends.
  stopSignals.Start([&app](int signal) {
    app->transport().Interrupt();
    const bool stopped = app->StopAll(std::chrono::seconds(10));
    std::fflush(stderr);
    std::_Exit(stopped ? 128 + signal : 1);
  });
  if (!host->Run(std::cin)) {
    // Something still runs past its deadline and may use the objects above; leave without destroying them.
    std::fflush(stderr);
    std::_Exit(0);
  }
  host.reset();
  app.reset();
  return 0;
}
