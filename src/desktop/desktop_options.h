#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "desktop/window_requests.h"
#include "platform/environment.h"
#include "platform/settings.h"

namespace kelda {

// The command line of kelda: the options kelda-bridge takes plus the window's own.
struct DesktopOptions {
  Settings settings;
  // The options that made `settings`, handed on to the web process so that it reads the same settings.
  std::vector<std::string> settingsArguments;
  // --skin-dir DIR; empty for the skin beside the executable.
  std::string skinDir;
  // --automation: lets WebKitWebDriver drive the window.
  bool automation = false;
};

// Reads `arguments` (without the program name). False, with a message in `errorText`, for an unknown
// argument, an option without its value or settings that cannot be read.
bool ParseDesktopOptions(const std::vector<std::string>& arguments, const Environment& env,
                         DesktopOptions& options, std::string& errorText);

// What the web process starts with: where the local application lives, and what the page's synchronous local
// members read until the window's process sends something newer.
struct WebProcessSetup {
  std::string skinFolder;
  LocalState state;
};

// The extension's initialisation data, "(s(sssssb))", and back. False for data of another form.
GVariant* VariantOfWebProcessSetup(const WebProcessSetup& setup);
bool WebProcessSetupOfVariant(GVariant* data, WebProcessSetup& setup);

}  // namespace kelda
