#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace kelda {

// The main window's size, place and maximised state as the user left it, kept per user in
// $XDG_STATE_HOME/kelda/window.ini (default ~/.local/state/kelda/window.ini). Plain values; main thread.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  bool hasPosition = false;  // the window system told where the window was (Wayland does not)
  int width = 0;
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

struct WindowArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The smallest size at which nothing of the page is cut, and the size of a first start.
constexpr int kMinimumWidth = 960;
constexpr int kMinimumHeight = 640;
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;

std::string WindowGeometryPath(const Environment& env);

// The saved text and back. A text that is not such a file, or misses the size, gives nothing.
std::string WindowGeometryText(const WindowGeometry& geometry);
std::optional<WindowGeometry> ParseWindowGeometry(const std::string& text);

// Where the window opens on a screen whose work area is `area`: the saved geometry held between the minimum
// and the work area, and moved onto the screen when it was left off it (a monitor unplugged); the default
// size, held to the work area, when nothing was saved.
WindowGeometry FitWindowGeometry(const std::optional<WindowGeometry>& saved, const WindowArea& area);

// The page's background (--bg of its style sheet) in its light and its dark design, 0 to 1 per channel; the
// two places must agree, or the window flashes another colour before the page's first frame.
struct RgbColor {
  double red = 0;
  double green = 0;
  double blue = 0;
};
RgbColor PageBackground(bool dark);
// Whether a theme colour is a dark one (relative luminance below one half).
bool IsDarkColor(double red, double green, double blue);

}  // namespace kelda
