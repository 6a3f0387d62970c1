#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace kelda {

// Asks the person at the window for a folder. The window's implementation shows a folder chooser; tests put
// their own in its place. Called on the GTK main thread.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder, or nothing when the person cancelled.
  virtual std::optional<std::string> Choose(const std::string& title) = 0;
};

// The message the web process sends, and waits on, when a page calls selectFolder. Its name cannot be a
// script name, so no page call forwarded by name is ever taken for it. Parameters "(s)": the title. Reply
// "(ms)": the folder, or nothing.
inline constexpr const char* kSelectFolderMessage = "kelda:selectFolder";

// The message the web process sends, and waits on, when a page calls getHisLogin: the saved sign-ins and
// the remembered passwords belong to the window's process, which holds the keyring session. No parameters;
// reply "(s)": the history JSON.
inline constexpr const char* kHisLoginMessage = "kelda:getHisLogin";

// The reply for one request: asks `chooser` with the request's title (empty when the request carries
// none). A new floating value.
GVariant* AnswerFolderRequest(FolderChooser& chooser, GVariant* parameters);

// The folder a reply names; nothing for a cancelled choice or a reply of another form.
std::optional<std::string> FolderOfReply(GVariant* reply);

}  // namespace kelda
