#pragma once

#include <string>
#include <vector>

namespace kelda {

// What one item of the page's context menu does, as far as the menu edit cares.
enum class MenuAction {
  Stop,
  Redo,
  Undo,
  Cut,
  Copy,
  Paste,
  Delete,
  SelectAll,
  Back,
  Forward,
  Print,
  ViewSource,
  Separator,
  ShowDevTools,
  CloseDevTools,
  Other,
};

struct MenuEntry {
  MenuAction action = MenuAction::Other;
  std::string label;
  // Which item of the engine's menu this entry stands for; -1 for the items the edit adds.
  int source = -1;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Where the right click was: on the page (always, for a page of the main view) and on a selection or an
// editable field.
struct MenuPlace {
  bool page = true;
  bool selectionOrEditable = false;
};

inline constexpr const char* kShowDevToolsLabel = "&Show DevTools";
inline constexpr const char* kCloseDevToolsLabel = "Close DevTools";

// The menu the main view shows instead of the engine's: the developer-tools items added and stop and redo
// relabelled on a page; the editing items relabelled in Chinese on a selection or editable field; print,
// view source, back and forward removed; a leading separator dropped.
std::vector<MenuEntry> EditContextMenu(std::vector<MenuEntry> menu, const MenuPlace& place);

}  // namespace kelda
