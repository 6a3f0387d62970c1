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
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& argument : setup.settingsArguments)
    g_variant_builder_add(&arguments, "s", argument.c_str());
  return g_variant_new("(ssas)", setup.exePath.c_str(), setup.skinFolder.c_str(), &arguments);
}

bool WebProcessSetupOfVariant(GVariant* data, WebProcessSetup& setup) {
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ssas)"))) return false;
  const char* exePath = nullptr;
  const char* skinFolder = nullptr;
  GVariantIter* arguments = nullptr;
  g_variant_get(data, "(&s&sas)", &exePath, &skinFolder, &arguments);
  setup.exePath = exePath;
  setup.skinFolder = skinFolder;
  setup.settingsArguments.clear();
  const char* argument = nullptr;
  while (g_variant_iter_next(arguments, "&s", &argument)) setup.settingsArguments.emplace_back(argument);
  g_variant_iter_free(arguments);
  return true;
}

}  // namespace kelda
