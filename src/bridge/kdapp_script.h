#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kelda {

// One member of the kdApp object: its name and the parameter list of its wrapper, as the page sees them.
struct KdAppMember {
  std::string_view name;
  std::string_view parameters;  // "url, data, callback"; empty for none
};

// The 43 members in the order the extension script defines them.
extern const std::array<KdAppMember, 43> kKdAppMembers;

// The extension's name, under which the script engine registers the script text.
inline constexpr std::string_view kKdAppExtensionName = "v8/kdApp";

// The extension script: declares the global kdApp once and assigns each member a wrapper that declares the
// native function of its name and returns it called with the same parameters.
std::string_view KdAppExtensionScript();

// The extension script for a script engine without native-function declarations: each
// "native function NAME();" becomes "var NAME = HOLDER.NAME;", so the wrappers call the functions that the
// object named `holder` carries.
std::string KdAppScriptWithNativesFrom(std::string_view holder);

// Names installed as global functions bound to the same native handler on every new script context.
inline constexpr std::array<std::string_view, 1> kGlobalFunctionNames = {"NativeLogin"};

}  // namespace kelda
