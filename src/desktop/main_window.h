#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/browser_view.h"
#include "desktop/show_command.h"
#include "desktop/window_geometry.h"

namespace kelda {

// The program's one window, laid out by the skin file WndSimpleFrame.xml: an undecorated window with its own
// caption row of buttons, and the web view placed in the container "main_browser" when the skin has one.
// Main thread.
class MainWindow {
 public:
  // Builds the window from the skin. Null, with `errorText` set, when the skin cannot be loaded. `makeView`
  // is called only when the skin has "main_browser".
  static std::unique_ptr<MainWindow> Load(GtkApplication* app, const std::string& skinFolder,
                                          const std::function<std::unique_ptr<BrowserView>()>& makeView,
                                          std::string& errorText);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return m_window; }
  BrowserView* browser() const { return m_browser.get(); }

  // What a click on the named control of the skin does.
  void Notify(const std::string& sender);
  void Show(WindowShow show);
  // Lets the window follow the pointer from where it is now, as a drag on the caption does.
  void BeginMove();
  // Opens the window as the user left it, from the file at `path`, and keeps it there: SaveGeometry writes
  // what the window is now (the program calls it when the window goes).
  void RememberGeometry(const std::string& path);
  void SaveGeometry();
  // Brings the window up on one task's details (a click on a notification). `taskKey` is "id=...&downid=...".
  void ShowTask(const std::string& taskKey);

 private:
  MainWindow() = default;
  static gboolean OnStateChanged(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data);
  static bool ThemeIsDark(GtkWidget* widget);
  static bool IsWayland(GtkWidget* widget);
  void ShowMaximized(bool maximized);

  GtkBuilder* m_builder = nullptr;
  GtkWindow* m_window = nullptr;
  std::unique_ptr<BrowserView> m_browser;
  std::string m_geometryPath;
  WindowGeometry m_geometry;
};

}  // namespace kelda
