#pragma once

#include <gtk/gtk.h>

#include "desktop/folder_request.h"

namespace kelda {

// The folder chooser of the desktop: a modal GTK folder dialog over the main window. It answers from its
// response signal, so the main loop keeps serving the window and the page while it is open. Main thread.
class GtkFolderChooser : public FolderChooser {
 public:
  explicit GtkFolderChooser(GtkWindow* parent) : m_parent(parent) {}
  void Choose(const std::string& title, Done done) override;

 private:
  GtkWindow* m_parent;
};

}  // namespace kelda
