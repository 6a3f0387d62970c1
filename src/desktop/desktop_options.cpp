/*
 * Splits the command line into the window's own options and the rest, which the settings loader
 * must use up entirely. It also packs the web process's start-up data into a GVariant and reads it
 * back.
 */
#include "desktop/desktop_options.h"

namespace kelda {

bool ParseDesktopOptions(const std::vector<std::string>& arguments, const Environment& env,
                         DesktopOptions& options, std::string& errorText) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--automation") {
      options.automation = true;
    } else if (argument == "--skin-dir") {
      if (i + 1 >= arguments.size()) {
        errorText = "--skin-dir needs a folder";
        return false;
      }
      options.skinDir = arguments[++i];
    } else if (argument.rfind("--skin-dir=", 0) == 0) {
      // sizeof counts the terminating zero, so the value starts after the 11 characters of
      // "--skin-dir="; an empty value leaves the skin beside the executable, and a later option
      // overrides an earlier one.
      options.skinDir = argument.substr(sizeof("--skin-dir=") - 1);
    } else {
      rest.push_back(argument);
    }
  }
  std::vector<std::string> unused;
  if (!LoadSettings(rest, env, options.settings, errorText, &unused)) return false;
  if (!unused.empty()) {
    errorText = "unknown argument " + unused.front();
    return false;
  }
  options.settingsArguments = std::move(rest);
  return true;
}

GVariant* VariantOfWebProcessSetup(const WebProcessSetup& setup) {
  GVariant* items[] = {g_variant_new_string(setup.skinFolder.c_str()), VariantOfLocalState(setup.state)};
  return g_variant_new_tuple(items, 2);
}

bool WebProcessSetupOfVariant(GVariant* data, WebProcessSetup& setup) {
  // The children come back as new references, hence the unrefs; when the local state does not
  // read, skinFolder has already been overwritten.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(s(sssssb))"))) return false;
  GVariant* skin = g_variant_get_child_value(data, 0);
  GVariant* state = g_variant_get_child_value(data, 1);
  setup.skinFolder = g_variant_get_string(skin, nullptr);
  const bool ok = LocalStateOfVariant(state, setup.state);
  g_variant_unref(skin);
  g_variant_unref(state);
  return ok;
}

}  // namespace kelda
