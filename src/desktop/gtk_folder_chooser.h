#pragma once

#include <gtk/gtk.h>

#include "desktop/folder_request.h"

namespace kelda {

// The folder chooser of the desktop: a modal GTK folder dialog over the main window. Main thread.
class GtkFolderChooser : public FolderChooser {
 public:
  explicit GtkFolderChooser(GtkWindow* parent) : m_parent(parent) {}
  std::optional<std::string> Choose(const std::string& title) override;

 private:
  GtkWindow* m_parent;
};

}  // namespace kelda
