/*
 * Rewrites a flat list of menu entries: it appends items, relabels entries by matching their
 * actions against small label tables, removes some actions, then trims a leading separator.
 */
#include "desktop/context_menu_plan.h"

#include <algorithm>

namespace kelda {

namespace {

struct Label {
  MenuAction action;
  const char* text;
};

constexpr Label kPageLabels[] = {{MenuAction::Stop, "停止加载"}, {MenuAction::Redo, "重复"}};
constexpr Label kEditLabels[] = {
    {MenuAction::Undo, "撤销"},  {MenuAction::Cut, "剪切"},    {MenuAction::Copy, "复制"},
    {MenuAction::Paste, "粘贴"}, {MenuAction::Delete, "删除"}, {MenuAction::SelectAll, "全选"},
};

template <std::size_t N>
void Relabel(std::vector<MenuEntry>& menu, const Label (&labels)[N]) {
  // Every entry is checked against every label, so all entries of one action take the same text.
  for (MenuEntry& entry : menu)
    for (const Label& label : labels)
      if (entry.action == label.action) entry.label = label.text;
}

bool Removed(const MenuEntry& entry) {
  switch (entry.action) {
    case MenuAction::Print:
    case MenuAction::ViewSource:
    case MenuAction::Back:
    case MenuAction::Forward:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<MenuEntry> EditContextMenu(std::vector<MenuEntry> menu, const MenuPlace& place) {
  if (place.page) {
    menu.push_back({MenuAction::ShowDevTools, kShowDevToolsLabel, -1});
    menu.push_back({MenuAction::CloseDevTools, kCloseDevToolsLabel, -1});
    Relabel(menu, kPageLabels);
  }
  if (place.selectionOrEditable) Relabel(menu, kEditLabels);
  // Removal runs after the additions and relabelling. A separator that followed removed items, as
  // in Back, Forward, Separator, Copy, becomes first and is dropped below; only that one separator
  // goes, and others stay.
  std::erase_if(menu, Removed);
  if (!menu.empty() && menu.front().action == MenuAction::Separator) menu.erase(menu.begin());
  return menu;
}

}  // namespace kelda
