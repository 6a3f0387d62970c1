/*
 * Maps the saved close settings to a choice and back, and asks the close question in a modal
 * dialog that can also be answered from code. Ask keeps the dialog and its check box in members
 * only while its nested loop runs, so Respond works only from within that loop, while a question
 * is open.
 */
#include "desktop/close_choice.h"

namespace kelda {

namespace {

// These ids are positive, so they stay apart from GTK's predefined responses, which are negative.
enum Response { kResponseMinimize = 1, kResponseExit = 2 };

}  // namespace

CloseChoice CloseChoiceOf(const std::optional<LoginInfo>& record) {
  if (!record || record->bClosePrompt) return CloseChoice::kAsk;
  return record->bCloseMinimize ? CloseChoice::kMinimize : CloseChoice::kExit;
}

LoginInfo WithCloseChoice(LoginInfo record, CloseChoice choice) {
  // kAsk sets both flags, kMinimize only bCloseMinimize, and kExit neither; CloseChoiceOf reads
  // each of the three back as the same choice.
  record.bClosePrompt = choice == CloseChoice::kAsk;
  record.bCloseMinimize = choice != CloseChoice::kExit;
  return record;
}

CloseQuestion::Answer CloseQuestion::Ask(GtkWindow* parent) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "关闭主窗口时");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "最小化到后台：窗口关闭，下载在后台继续。\n退出程序：停止所有下载并退出。");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "最小化到后台", kResponseMinimize, "退出程序", kResponseExit,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kResponseMinimize);
  GtkWidget* remember = gtk_check_button_new_with_label("记住我的选择，不再询问");
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), remember,
                     FALSE, FALSE, 0);
  gtk_widget_show(remember);
  m_dialog = dialog;
  m_remember = remember;
  // This blocks in a nested main loop until a button, Respond or the window's closing ends it; any
  // response but the two ids leaves the choice kAsk, and the box is read before the dialog is
  // destroyed.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  Answer answer;
  answer.remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember));
  if (response == kResponseMinimize)
    answer.choice = CloseChoice::kMinimize;
  else if (response == kResponseExit)
    answer.choice = CloseChoice::kExit;
  m_dialog = nullptr;
  m_remember = nullptr;
  gtk_widget_destroy(dialog);
  return answer;
}

bool CloseQuestion::Respond(const std::string& answer) {
  if (!m_dialog) return false;
  // For "exit+remember", plus is 4, choice is "exit" and remember is true; with no plus, substr
  // takes the whole text and remember stays false.
  const std::string::size_type plus = answer.find('+');
  const std::string choice = answer.substr(0, plus);
  const bool remember = plus != std::string::npos && answer.substr(plus + 1) == "remember";
  int response = 0;
  if (choice == "minimize")
    response = kResponseMinimize;
  else if (choice == "exit")
    response = kResponseExit;
  else
    return false;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_remember), remember);
  gtk_dialog_response(GTK_DIALOG(m_dialog), response);
  return true;
}

}  // namespace kelda
