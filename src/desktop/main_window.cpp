#include "desktop/main_window.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include "desktop/skin_location.h"
#include "platform/debug_output.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace kelda {

namespace {

constexpr const char* kButtons[] = {"minbtn",     "maxbtn",        "restorebtn", "closebtn",
                                    "btn_goback", "btn_goforward", "reloadbtn"};

GtkWidget* Named(GtkBuilder* builder, const char* name) {
  GObject* object = gtk_builder_get_object(builder, name);
  return object && GTK_IS_WIDGET(object) ? GTK_WIDGET(object) : nullptr;
}

}  // namespace

std::unique_ptr<MainWindow> MainWindow::Load(GtkApplication* app, const std::string& skinFolder,
                                             const std::function<std::unique_ptr<BrowserView>()>& makeView,
                                             std::string& errorText) {
  const std::string file = skinFolder + "WndSimpleFrame.xml";
  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_file(builder, file.c_str(), &error)) {
    errorText = "cannot load the skin " + file + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    g_object_unref(builder);
    return nullptr;
  }
  GObject* window = gtk_builder_get_object(builder, "SimpleWnd");
  if (!window || !GTK_IS_WINDOW(window)) {
    errorText = "the skin " + file + " has no window named SimpleWnd";
    g_object_unref(builder);
    return nullptr;
  }
  std::unique_ptr<MainWindow> self(new MainWindow());
  self->m_builder = builder;
  self->m_window = GTK_WINDOW(window);
  gtk_application_add_window(app, self->m_window);
  // The caption row is the window's title bar, drawn by the program: the toolkit then gives the window its
  // resize edges and corners, moves it by the caption and toggles maximised on a double-click, as any
  // desktop window does; the caption's buttons keep their own clicks.
  if (GtkWidget* caption = Named(builder, "caption")) {
    if (GtkWidget* parent = gtk_widget_get_parent(caption)) {
      g_object_ref(caption);
      gtk_container_remove(GTK_CONTAINER(parent), caption);
      gtk_window_set_titlebar(self->m_window, caption);
      g_object_unref(caption);
    }
  }
  gtk_window_set_decorated(self->m_window, TRUE);
  GdkGeometry hints{};
  hints.min_width = kMinimumWidth;
  hints.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(self->m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  for (const char* name : kButtons) {
    GtkWidget* button = Named(builder, name);
    if (!button || !GTK_IS_BUTTON(button)) continue;
    g_object_set_data(G_OBJECT(button), "kelda-name", const_cast<char*>(name));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                       static_cast<MainWindow*>(data)->Notify(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(button), "kelda-name")));
                     }),
                     self.get());
  }
  g_signal_connect(self->m_window, "window-state-event", G_CALLBACK(OnStateChanged), self.get());
  g_signal_connect(self->m_window, "configure-event", G_CALLBACK(OnConfigure), self.get());
  g_signal_connect(self->m_window, "key-press-event", G_CALLBACK(OnKeyPress), self.get());

  GtkWidget* container = Named(builder, "main_browser");
  if (container && GTK_IS_CONTAINER(container)) {
    self->m_browser = makeView();
    // The view is the window's whole content; closing it (the page, or a driver ending its session) ends the
    // window at once: the close setting and its question are for a person closing the window.
    self->m_browser->SetOnClose([window = self->m_window] { gtk_widget_destroy(GTK_WIDGET(window)); });
    gtk_widget_set_hexpand(self->m_browser->widget(), TRUE);
    gtk_widget_set_vexpand(self->m_browser->widget(), TRUE);
    // The page's own background until its first frame, so that the window is never an empty rectangle of
    // another colour; the page follows the same light or dark preference.
    const RgbColor page = PageBackground(ThemeIsDark(GTK_WIDGET(self->m_window)));
    GdkRGBA background{page.red, page.green, page.blue, 1.0};
    webkit_web_view_set_background_color(self->m_browser->view(), &background);
    gtk_container_add(GTK_CONTAINER(container), self->m_browser->widget());
    gtk_widget_show(self->m_browser->widget());
    self->m_browser->LoadHomePage();
    DebugOutput(HomePageUri(skinFolder));
    DebugOutput("After m_pCefUI->SetAttribute");
  }
  return self;
}

MainWindow::~MainWindow() {
  m_browser.reset();
  if (m_builder) g_object_unref(m_builder);
}

void MainWindow::Notify(const std::string& sender) {
  if (sender == "minbtn") {
    gtk_window_iconify(m_window);
  } else if (sender == "closebtn") {
    gtk_window_close(m_window);
  } else if (sender == "maxbtn") {
    gtk_window_maximize(m_window);
  } else if (sender == "restorebtn") {
    gtk_window_unmaximize(m_window);
  } else if (sender == "btn_goback") {
    if (m_browser) m_browser->GoBack();
  } else if (sender == "btn_goforward") {
    if (m_browser) m_browser->GoForward();
  } else if (sender == "reloadbtn") {
    // The home page again, not the page now shown.
    if (m_browser) m_browser->LoadHomePage();
  }
}

void MainWindow::Show(WindowShow show) {
  switch (show) {
    case WindowShow::Hide:
      gtk_widget_hide(GTK_WIDGET(m_window));
      break;
    case WindowShow::Restore:
      gtk_window_deiconify(m_window);
      gtk_window_unmaximize(m_window);
      gtk_window_present(m_window);
      break;
    case WindowShow::Minimize:
      gtk_window_iconify(m_window);
      break;
    case WindowShow::Maximize:
      gtk_window_present(m_window);
      gtk_window_maximize(m_window);
      break;
    case WindowShow::Show:
      gtk_window_present(m_window);
      break;
  }
}

void MainWindow::BeginMove() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
}

void MainWindow::ShowMaximized(bool maximized) {
  if (GtkWidget* max = Named(m_builder, "maxbtn")) gtk_widget_set_visible(max, !maximized);
  if (GtkWidget* restore = Named(m_builder, "restorebtn")) gtk_widget_set_visible(restore, maximized);
}

gboolean MainWindow::OnStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Also when the window manager maximises or restores the window.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->ShowMaximized(maximized);
    self->m_geometry.maximized = maximized;
  }
  return FALSE;
}

gboolean MainWindow::OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // A maximised window keeps the size it had before, so that restoring it at the next start finds it.
  if (!self->m_geometry.maximized && gtk_widget_get_visible(GTK_WIDGET(self->m_window))) {
    gtk_window_get_size(self->m_window, &self->m_geometry.width, &self->m_geometry.height);
    gtk_window_get_position(self->m_window, &self->m_geometry.x, &self->m_geometry.y);
    self->m_geometry.hasPosition = !IsWayland(GTK_WIDGET(self->m_window));
  }
  return FALSE;
}

gboolean MainWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    // Quitting is asked for by name: it ends the program whatever the close button is set to do.
    self->SaveGeometry();
    gtk_widget_destroy(GTK_WIDGET(self->m_window));
    return TRUE;
  }
  return FALSE;
}

void MainWindow::RememberGeometry(const std::string& path) {
  m_geometryPath = path;
  std::optional<WindowGeometry> saved;
  std::ifstream in(path);
  if (in) saved = ParseWindowGeometry(std::string(std::istreambuf_iterator<char>(in), {}));
  WindowArea area{0, 0, kDefaultWidth, kDefaultHeight};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  GdkMonitor* monitor = nullptr;
  if (saved && saved->hasPosition) monitor = gdk_display_get_monitor_at_point(display, saved->x, saved->y);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    area = {work.x, work.y, work.width, work.height};
  }
  m_geometry = FitWindowGeometry(saved, area);
  // A saved size is what gtk_window_get_size told, which only resize takes back exactly (the default size
  // counts the caption and frame differently, and the window would grow a little at every start).
  if (saved)
    gtk_window_resize(m_window, m_geometry.width, m_geometry.height);
  else
    gtk_window_set_default_size(m_window, m_geometry.width, m_geometry.height);
  if (m_geometry.hasPosition)
    gtk_window_move(m_window, m_geometry.x, m_geometry.y);
  else
    gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  if (m_geometry.maximized) gtk_window_maximize(m_window);
}

void MainWindow::SaveGeometry() {
  if (m_geometryPath.empty() || m_geometry.width <= 0) return;
  CreateFolderTree(FolderOfPath(m_geometryPath));
  if (!WriteFileReplacing(m_geometryPath, WindowGeometryText(m_geometry)))
    DebugOutput("cannot save the window geometry to " + m_geometryPath);
}

void MainWindow::ShowTask(const std::string& taskKey) {
  gtk_window_present(m_window);
  if (!m_browser) return;
  // The key becomes part of a script, so only the characters a task key is made of are let through.
  for (const char c : taskKey) {
    if (!g_ascii_isalnum(c) && std::string_view("=&{}-_").find(c) == std::string_view::npos) return;
  }
  const std::string script =
      "window.Kelda && Kelda.app && Kelda.app.openTask && Kelda.app.openTask('" + taskKey + "');";
  webkit_web_view_evaluate_javascript(m_browser->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool MainWindow::ThemeIsDark(GtkWidget* widget) {
  // The theme's own background colour says it, whichever way the dark variant was asked for (the setting,
  // GTK_THEME=Name:dark or a dark theme).
  GdkRGBA color{};
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (!gtk_style_context_lookup_color(style, "theme_bg_color", &color)) return false;
  return IsDarkColor(color.red, color.green, color.blue);
}

bool MainWindow::IsWayland(GtkWidget* widget) {
  const char* type = G_OBJECT_TYPE_NAME(gtk_widget_get_display(widget));
  return type && std::string(type).find("Wayland") != std::string::npos;
}

}  // namespace kelda
