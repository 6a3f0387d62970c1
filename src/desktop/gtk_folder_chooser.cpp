/*
 * Shows a modal GTK folder dialog and hands its answer to a one-shot callback kept as data on the
 * dialog. The response handler takes the callback out and calls it with the chosen folder, or with
 * nothing. The data's destroy function calls it with nothing only when no response took it first.
 */
#include "desktop/gtk_folder_chooser.h"

#include <memory>
#include <utility>

namespace kelda {

void GtkFolderChooser::Choose(const std::string& title, Done done) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), m_parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                  GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* pending = new Done(std::move(done));
  // Runs once: on a response, or with nothing when the dialog goes away with its parent unanswered.
  g_object_set_data_full(G_OBJECT(dialog), "kelda-done", pending, [](gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    if (*done) (*done)(std::nullopt);
  });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer) {
                     auto* done = static_cast<Done*>(g_object_get_data(G_OBJECT(dialog), "kelda-done"));
                     std::optional<std::string> folder;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Cancel, a closed dialog or an accept without a filename all leave folder
                       // empty.
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         folder = name;
                         g_free(name);
                       }
                     }
                     if (done && *done) {
                       // Emptied before the call, so the destroy function later finds nothing to
                       // call.
                       Done taken = std::move(*done);
                       *done = nullptr;
                       taken(std::move(folder));
                     }
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

}  // namespace kelda
