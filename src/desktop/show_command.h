#pragma once

#include <cstdint>

namespace kelda {

// What kdApp.showWindow(n) does to the main window; n is a Win32 show command.
enum class WindowShow { Hide, Restore, Minimize, Maximize, Show };

// 0 hides; 1, 5 and 9 show and restore; 2, 6 and 7 minimise; 3 maximises; everything else shows.
WindowShow MapShowCommand(int32_t showCommand);

}  // namespace kelda
