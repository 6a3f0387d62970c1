#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelda {

// Asks the person at the window for a folder. The window's implementation shows a folder chooser and returns
// at once; `done` runs later on the main thread with the chosen folder, or nothing when the person cancelled.
// Tests put their own in its place. Called on the GTK main thread.
class FolderChooser {
 public:
  using Done = std::function<void(std::optional<std::string> folder)>;
  virtual ~FolderChooser() = default;
  virtual void Choose(const std::string& title, Done done) = 0;
};

}  // namespace kelda
