#include "desktop/main_window.h"

#include "desktop/skin_location.h"
#include "platform/debug_output.h"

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
  gtk_window_set_decorated(self->m_window, FALSE);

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
  if (GtkWidget* caption = Named(builder, "caption"))
    g_signal_connect(caption, "button-press-event", G_CALLBACK(OnCaptionPress), self.get());
  g_signal_connect(self->m_window, "window-state-event", G_CALLBACK(OnStateChanged), self.get());

  GtkWidget* container = Named(builder, "main_browser");
  if (container && GTK_IS_CONTAINER(container)) {
    self->m_browser = makeView();
    // The view is the window's whole content; closing it (the page, or a driver ending its session) ends the
    // window at once: the close setting and its question are for a person closing the window.
    self->m_browser->SetOnClose([window = self->m_window] { gtk_widget_destroy(GTK_WIDGET(window)); });
    gtk_widget_set_hexpand(self->m_browser->widget(), TRUE);
    gtk_widget_set_vexpand(self->m_browser->widget(), TRUE);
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
  // Also when the window manager maximises or restores the window.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    static_cast<MainWindow*>(data)->ShowMaximized((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) !=
                                                  0);
  return FALSE;
}

gboolean MainWindow::OnCaptionPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->button != 1) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    if (gtk_window_is_maximized(self->m_window))
      gtk_window_unmaximize(self->m_window);
    else
      gtk_window_maximize(self->m_window);
    return TRUE;
  }
  gtk_window_begin_move_drag(self->m_window, static_cast<gint>(event->button),
                             static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

}  // namespace kelda
