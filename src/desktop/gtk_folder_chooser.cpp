#include "desktop/gtk_folder_chooser.h"

namespace kelda {

std::optional<std::string> GtkFolderChooser::Choose(const std::string& title) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), m_parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                  GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  std::optional<std::string> folder;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return folder;
}

}  // namespace kelda
