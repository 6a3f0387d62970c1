#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/command_target.h"
#include "bridge/command_thread.h"
#include "desktop/folder_request.h"
#include "platform/environment.h"

namespace kelda {

// Carries the command thread's and the workers' answers to the page. SendAnswer may be called from any
// thread; the message is sent on the GTK main thread, in the order the answers came, and only while a view
// is attached and shows a page of the local application.
class PageAnswers : public AnswerSink, public std::enable_shared_from_this<PageAnswers> {
 public:
  explicit PageAnswers(std::string skinFolder) : m_skinFolder(std::move(skinFolder)) {}
  void SendAnswer(const std::string& name, const ValueList& values) override;

  // Main thread.
  void Attach(WebKitWebView* view) { m_view = view; }
  void Detach() { m_view = nullptr; }

 private:
  void SendNow(const std::string& name, const ValueList& values);

  const std::string m_skinFolder;
  WebKitWebView* m_view = nullptr;  // main thread only
};

// The main window's web view and its client handlers: popups refused, the context menu edited, navigation
// kept to the local application, the page's forwarded calls queued to the command thread and its folder
// requests answered. Main thread.
class BrowserView {
 public:
  struct Setup {
    std::string skinFolder;
    bool automation = false;
    Environment env;
    // The web extension's folder and what it is started with.
    std::string extensionFolder;
    GVariant* extensionData = nullptr;  // floating or owned; taken
    // The sign-in history JSON the page's getHisLogin answers.
    std::function<std::string()> hisLogin;
  };

  BrowserView(Setup setup, CommandThread& commands, std::shared_ptr<PageAnswers> answers,
              FolderChooser& chooser);
  ~BrowserView();
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(m_view); }
  WebKitWebView* view() const { return m_view; }

  // What the view's "close" (window.close() of the page, or the driver closing its window) does.
  void SetOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }

  void LoadHomePage();
  void GoBack();
  void GoForward();

 private:
  static void OnInitializeExtensions(WebKitWebContext* context, gpointer data);
  static void OnAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer data);
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data);

  Setup m_setup;
  CommandThread& m_commands;
  std::shared_ptr<PageAnswers> m_answers;
  FolderChooser& m_chooser;
  WebKitWebContext* m_context = nullptr;
  WebKitWebView* m_view = nullptr;
  GActionMap* m_actions = nullptr;
  std::function<void()> m_onClose;  // the application's; not owned
};

}  // namespace kelda
