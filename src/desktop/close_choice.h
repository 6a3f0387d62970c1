#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "storage/login_info.h"

namespace kelda {

// What closing the main window does, as the user's settings say ("关闭主窗口时"): leave the downloads going
// on in the engine host, or stop them and the host.
enum class CloseChoice { kAsk, kMinimize, kExit };

// The setting of the saved record; asking when there is none, as a fresh record does.
CloseChoice CloseChoiceOf(const std::optional<LoginInfo>& record);

// The question asked when the setting is to ask: "最小化到后台" or "退出程序", with a box that makes the
// answer the setting. Main thread.
class CloseQuestion {
 public:
  struct Answer {
    CloseChoice choice = CloseChoice::kAsk;  // kAsk: the window stays open
    bool remember = false;
  };
  // Shows the question over `parent` and waits for the answer.
  Answer Ask(GtkWindow* parent);
  // Answers a question being shown, as the user would: "minimize" or "exit", with "+remember" to tick the
  // box. False when no question is shown or the text is neither.
  bool Respond(const std::string& answer);

 private:
  GtkWidget* m_dialog = nullptr;
  GtkWidget* m_remember = nullptr;
};

// The record with `choice` as its setting, no longer asking.
LoginInfo WithCloseChoice(LoginInfo record, CloseChoice choice);

}  // namespace kelda
