/*
 * Saves and restores the main window's geometry as a small INI text under the user's state folder,
 * and fits it to the screen at start. WindowGeometryText writes a "[window]" group that
 * ParseWindowGeometry reads back. The parse result, or nothing, goes to FitWindowGeometry, which
 * clamps the size and drops a position that would leave the window unreachable.
 */
#include "desktop/window_geometry.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace kelda {

namespace {

constexpr const char* kGroup = "[window]";

// The whole text must be a decimal int: "800" gives 800, while "800px", "", " 800", "+8" or an
// out-of-range number give nothing, because from_chars must reach the end without error.
std::optional<int> IntOf(const std::string& text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// Strips spaces, tabs and carriage returns from both ends, so lines of a CRLF file read by getline
// lose their '\r'; an all-blank line gives an empty text.
std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string WindowGeometryPath(const Environment& env) {
  std::string state = env.get("XDG_STATE_HOME");
  // A relative or empty XDG_STATE_HOME is ignored, so "state" falls back to home +
  // "/.local/state/kelda/window.ini".
  if (state.empty() || state.front() != '/') state = env.home() + "/.local/state";
  return state + "/kelda/window.ini";
}

std::string WindowGeometryText(const WindowGeometry& geometry) {
  std::ostringstream out;
  out << kGroup << '\n';
  // x and y are written only together and only with a position, so a text without them parses with
  // hasPosition false.
  if (geometry.hasPosition) out << "x=" << geometry.x << "\ny=" << geometry.y << '\n';
  out << "width=" << geometry.width << "\nheight=" << geometry.height
      << "\nmaximized=" << (geometry.maximized ? "true" : "false") << '\n';
  return out.str();
}

std::optional<WindowGeometry> ParseWindowGeometry(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Any other group header ends the window group, and keys outside it are skipped; a key
      // repeated inside it keeps its last value.
      inGroup = line == kGroup;
      continue;
    }
    const auto eq = line.find('=');
    if (!inGroup || eq == std::string::npos) continue;
    // The line is split at its first '=', and key and value are trimmed, so "width = 800" counts.
    values[Trimmed(line.substr(0, eq))] = Trimmed(line.substr(eq + 1));
  }
  const auto number = [&values](const char* key) -> std::optional<int> {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : IntOf(found->second);
  };
  const auto width = number("width");
  const auto height = number("height");
  // A missing, non-numeric, zero or negative size rejects the whole text.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowGeometry geometry;
  geometry.width = *width;
  geometry.height = *height;
  const auto x = number("x");
  const auto y = number("y");
  // A lone x or y is dropped, never paired with a zero.
  if (x && y) {
    geometry.x = *x;
    geometry.y = *y;
    geometry.hasPosition = true;
  }
  // Only the exact value "true" maximises; "True", "1" or an absent key give false.
  geometry.maximized = values["maximized"] == "true";
  return geometry;
}

WindowGeometry FitWindowGeometry(const std::optional<WindowGeometry>& saved, const WindowArea& area) {
  WindowGeometry fit = saved.value_or(WindowGeometry{0, 0, false, kDefaultWidth, kDefaultHeight, false});
  // The minimum wins over a work area smaller than it: the window manager then lets the window overhang.
  const int maxWidth = std::max(area.width, kMinimumWidth);
  const int maxHeight = std::max(area.height, kMinimumHeight);
  // With an area 1920 wide, a width of 2000 becomes 1920 and 500 becomes 960; with an area 800
  // wide the upper bound is 960, so 2000 becomes 960.
  fit.width = std::clamp(fit.width, kMinimumWidth, maxWidth);
  fit.height = std::clamp(fit.height, kMinimumHeight, maxHeight);
  if (fit.hasPosition) {
    // At least a corner's worth of the caption must stay on the screen to drag the window back.
    const bool offScreen = fit.x + fit.width < area.x + 64 || fit.x > area.x + area.width - 64 ||
                           fit.y < area.y || fit.y > area.y + area.height - 48;
    // An off-screen or unknown-size area drops the position rather than moving it, leaving
    // placement to the window manager; e.g. area x 0, width 1920, saved x 1900 exceeds 1856 and is
    // dropped.
    if (offScreen || area.width <= 0 || area.height <= 0) fit.hasPosition = false;
  }
  return fit;
}

RgbColor PageBackground(bool dark) {
  // #161a20 and #f5f7fa.
  return dark ? RgbColor{0x16 / 255.0, 0x1a / 255.0, 0x20 / 255.0}
              : RgbColor{0xf5 / 255.0, 0xf7 / 255.0, 0xfa / 255.0};
}

bool IsDarkColor(double red, double green, double blue) {
  // Weights the channel values as given by the BT.709 luma coefficients: pure red scores 0.2126
  // and counts as dark, pure green scores 0.7152 and does not.
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue < 0.5;
}

}  // namespace kelda
