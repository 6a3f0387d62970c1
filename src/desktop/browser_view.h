#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/command_target.h"
#include "bridge/command_thread.h"
#include "desktop/folder_request.h"
#include "desktop/window_requests.h"
#include "platform/environment.h"

namespace kelda {

// Carries the answers of the command thread and its workers to the page: each answer goes, as the reply, to
// the oldest request of its name still waiting, and a request whose command ran without answering is let go
// with a reply that says so. SendAnswer and Ran may be called from any thread; the replies are sent on the
// GTK main thread, in the order the answers came.
class PageAnswers : public AnswerSink, public std::enable_shared_from_this<PageAnswers> {
 public:
  void SendAnswer(const std::string& name, const ValueList& values) override;
  // Request `id`'s command has returned; its answers, if any, were sent before.
  void Ran(uint64_t id);

  // Main thread. Keeps `message` (a reference is taken) until its answer or its release.
  uint64_t Expect(const std::string& name, WebKitUserMessage* message);
  // The view is going: every waiting request is let go.
  void Detach() { m_pending.ReleaseAll(); }
  std::size_t waiting() const { return m_pending.size(); }

 private:
  PendingRequests m_pending;  // main thread only
};

// The main window's web view and its client handlers: popups refused, the context menu edited, navigation
// kept to the local application, the page's forwarded calls queued to the command thread and answered on
// their request, the local members' work done and the folder chooser shown. The web process runs sandboxed.
// Main thread.
class BrowserView {
 public:
  struct Setup {
    std::string skinFolder;
    bool automation = false;
    Environment env;
    // The web extension's folder.
    std::string extensionFolder;
    // What the page's synchronous local members read; asked each time a web process starts.
    std::function<LocalState()> localState;
    // The window's local members, which do the work the page's local members hand over; outlive the view.
    LocalMembers* local = nullptr;
    // Called on the main thread after a command or a local member that may change the local state has run.
    std::function<void()> localStateChanged;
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
  // Sends a newer local state to the web process (and to any started later, through Setup::localState).
  void SendLocalState(const LocalState& state);
  void GoBack();
  void GoForward();

 private:
  static void OnInitializeExtensions(WebKitWebContext* context, gpointer data);
  static void OnAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data);
  static void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer data);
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
