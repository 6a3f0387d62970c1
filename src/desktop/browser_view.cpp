/*
 * Builds the WebKitGTK context and the one main view that show the local application, and decides
 * what its pages may do. Navigation is kept to the skin's application, saved charts go to the
 * downloads folder, and other web addresses open in the default browser. Each user message from
 * the page either runs as a local request, goes to the folder chooser, or is posted to the command
 * thread. Its reply passes through PageAnswers, whose pending list is touched only on the main
 * thread. The view also edits the context menu and registers the developer-tools actions on the
 * default GApplication.
 */
#include "desktop/browser_view.h"

#include <stdlib.h>

#include <functional>
#include <optional>
#include <vector>

#include "desktop/context_menu_plan.h"
#include "desktop/desktop_options.h"
#include "desktop/glib_values.h"
#include "desktop/main_thread.h"
#include "desktop/page_download.h"
#include "desktop/skin_location.h"
#include "desktop/start_timing.h"
#include "platform/debug_output.h"
#include "platform/launcher.h"
#include "platform/locations.h"

namespace kelda {

namespace {

// Stock actions not named here become Other, so EditContextMenu can still place or drop them.
MenuAction MenuActionOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return MenuAction::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return MenuAction::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return MenuAction::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return MenuAction::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return MenuAction::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return MenuAction::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return MenuAction::Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return MenuAction::Forward;
    default:
      return MenuAction::Other;
  }
}

// Only web addresses go to the default browser; other schemes a page might try stay refused.
bool ForDefaultBrowser(const char* uri) {
  // g_str_has_prefix is case-sensitive, so only these exact lower-case prefixes pass.
  return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
         g_str_has_prefix(uri, "mailto:");
}

}  // namespace

// May be called off the main thread. The captured shared pointer keeps the object alive until the
// posted task runs, even after the view is gone. shared_from_this needs the object to be owned by
// a shared_ptr.
void PageAnswers::SendAnswer(const std::string& name, const ValueList& values) {
  PostToMainThread([self = shared_from_this(), name, values] { self->m_pending.Answer(name, values); });
}

void PageAnswers::Ran(uint64_t id) {
  PostToMainThread([self = shared_from_this(), id] { self->m_pending.Ran(id); });
}

// The reference keeps the message alive past the signal handler until its reply is sent. The
// closure then replies with a message named after the command carrying the values, or with an
// empty kNoAnswerMessage message when it gets none, and drops that reference.
uint64_t PageAnswers::Expect(const std::string& name, WebKitUserMessage* message) {
  g_object_ref(message);
  return m_pending.Add(name, [message, name](const ValueList* values) {
    webkit_user_message_send_reply(message,
                                   values ? webkit_user_message_new(name.c_str(), VariantOfValues(*values))
                                          : webkit_user_message_new(kNoAnswerMessage, nullptr));
    g_object_unref(message);
  });
}

namespace {

// The web process's share of memory: past the limit's thresholds it drops its caches; it is never killed
// for its size.
constexpr guint kWebProcessMemoryLimitMb = 256;
// Set only once per process, for the shared network process.
constexpr guint kNetworkProcessMemoryLimitMb = 96;

// The caller owns the returned settings and frees them once it has handed them over. Memory use is
// polled every 5 seconds.
WebKitMemoryPressureSettings* MemoryPressure(guint limitMb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limitMb);
  webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);
  return settings;
}

// The page is plain HTML, CSS and scripts: nothing plays, draws in 3-D or through the GPU, talks
// peer-to-peer or keeps pages for going back.
WebKitSettings* PageSettings(bool automation) {
  // Developer extras stay on so that the show-devtools action can open the inspector.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  // Plain pages draw well without the GPU; compositing through GL would load a graphics stack into both
  // processes (tens of MB, a software renderer's compiler where there is no GPU). A driven window keeps it:
  // WebKit's driver never finishes a screenshot of a view drawn without it.
  if (!automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A new reference; the constructor releases it once the view has been created with it.
  return settings;
}

}  // namespace

BrowserView::BrowserView(Setup setup, CommandThread& commands, std::shared_ptr<PageAnswers> answers,
                         FolderChooser& chooser)
    : m_setup(std::move(setup)), m_commands(commands), m_answers(std::move(answers)), m_chooser(chooser) {
  // A function-local static runs this once, so a second BrowserView leaves the network settings
  // alone; it runs before this constructor creates any web context.
  static const bool networkLimited = [] {
    WebKitMemoryPressureSettings* network = MemoryPressure(kNetworkProcessMemoryLimitMb);
    webkit_website_data_manager_set_memory_pressure_settings(network);
    webkit_memory_pressure_settings_free(network);
    return true;
  }();
  (void)networkLimited;
  WebKitMemoryPressureSettings* web = MemoryPressure(kWebProcessMemoryLimitMb);
  // The memory-pressure settings are a construct-only property, so they go through g_object_new
  // rather than a setter.
  m_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web, nullptr));
  webkit_memory_pressure_settings_free(web);
  // The smallest cache model suits a single local application.
  webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process runs in namespaces of its own and sees only the system, the extension and the skin,
  // read-only.
  webkit_web_context_set_sandbox_enabled(m_context, TRUE);
  // WebKit compares every added path with the home folder's real path and fails when there is none (a home
  // that does not exist); the installed skin and extension lie under /usr, which the sandbox always shows.
  if (char* home = realpath(g_get_home_dir(), nullptr)) {
    // The resolved path is needed only as the test that a real home folder exists.
    free(home);
    webkit_web_context_add_path_to_sandbox(m_context, m_setup.skinFolder.c_str(), TRUE);
    if (!m_setup.extensionFolder.empty())
      webkit_web_context_add_path_to_sandbox(m_context, m_setup.extensionFolder.c_str(), TRUE);
  } else {
    DebugOutput("no home folder: the skin and the extension are shown to the sandbox only under /usr");
  }
  // Every handler gets this as its data; the destructor disconnects them all by that data.
  g_signal_connect(m_context, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), this);
  g_signal_connect(m_context, "download-started", G_CALLBACK(OnDownloadStarted), this);
  if (m_setup.automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }

  WebKitSettings* settings = PageSettings(m_setup.automation);
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings", settings,
                                        "is-controlled-by-automation", m_setup.automation ? TRUE : FALSE,
                                        nullptr));
  g_object_unref(settings);
  // Sinks the floating reference so that the destructor's unref releases the view.
  g_object_ref_sink(m_view);
  g_signal_connect(m_view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(m_view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(m_view, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(
      m_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_COMMITTED) Timing("page committed");
        if (event != WEBKIT_LOAD_FINISHED) return;
        Timing("page loaded");
        // The first frame drawn after the load is the page as the person sees it.
        auto* painted = new gulong(0);
        *painted = g_signal_connect_data(
            view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
              Timing("page painted");
              g_signal_handler_disconnect(widget, *static_cast<gulong*>(data));
              // FALSE lets drawing go on; G_CONNECT_AFTER has this run after the view has drawn
              // its frame.
              return FALSE;
            }),
            painted, [](gpointer data, GClosure*) { delete static_cast<gulong*>(data); }, G_CONNECT_AFTER);
      }),
      nullptr);
  g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<BrowserView*>(data);
                     if (self->m_onClose) self->m_onClose();
                   }),
                   this);

  // The developer-tools commands are the application's actions, so that the menu and the session's other
  // clients (a test through D-Bus) reach them alike.
  m_actions = G_ACTION_MAP(g_application_get_default());
  if (m_actions) {
    GSimpleAction* show = g_simple_action_new("show-devtools", nullptr);
    g_signal_connect(
        show, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          DebugOutput("developer tools shown");
          webkit_web_inspector_show(webkit_web_view_get_inspector(static_cast<BrowserView*>(data)->m_view));
        }),
        this);
    GSimpleAction* close = g_simple_action_new("close-devtools", nullptr);
    g_signal_connect(
        close, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          DebugOutput("developer tools closed");
          webkit_web_inspector_close(webkit_web_view_get_inspector(static_cast<BrowserView*>(data)->m_view));
        }),
        this);
    g_action_map_add_action(m_actions, G_ACTION(show));
    g_action_map_add_action(m_actions, G_ACTION(close));
    g_object_unref(show);
    g_object_unref(close);
  }
}

BrowserView::~BrowserView() {
  // Handlers and actions are removed before the view and context are released, so no callback
  // reaches this object once it is gone.
  m_answers->Detach();
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(m_context, this);
  if (m_actions) {
    g_action_map_remove_action(m_actions, "show-devtools");
    g_action_map_remove_action(m_actions, "close-devtools");
  }
  g_object_unref(m_view);
  g_object_unref(m_context);
}

void BrowserView::LoadHomePage() {
  webkit_web_view_load_uri(m_view, HomePageUri(m_setup.skinFolder).c_str());
}

// A one-way message to every web process; none of them replies.
void BrowserView::SendLocalState(const LocalState& state) {
  webkit_web_context_send_message_to_all_extensions(
      m_context, webkit_user_message_new(kLocalStateMessage, VariantOfLocalState(state)));
}

void BrowserView::GoBack() {
  if (webkit_web_view_can_go_back(m_view)) webkit_web_view_go_back(m_view);
}

void BrowserView::GoForward() {
  if (webkit_web_view_can_go_forward(m_view)) webkit_web_view_go_forward(m_view);
}

// Runs as each web process starts, which hands it the skin folder and the local state current at
// that moment. Later changes reach it through SendLocalState.
void BrowserView::OnInitializeExtensions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  webkit_web_context_set_web_extensions_directory(context, self->m_setup.extensionFolder.c_str());
  WebProcessSetup setup;
  setup.skinFolder = self->m_setup.skinFolder;
  if (self->m_setup.localState) setup.state = self->m_setup.localState();
  webkit_web_context_set_web_extensions_initialization_user_data(context, VariantOfWebProcessSetup(setup));
}

// The driver's session names the application; the info is reference-counted and released after
// being handed over.
void BrowserView::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kelda");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver works on the one main view; it never gets a window of its own.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<BrowserView*>(data)->m_view;
                   }),
                   data);
}

GtkWidget* BrowserView::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // No popups: window.open and links with a new-window target open nothing.
  return nullptr;
}

gboolean BrowserView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Decisions other than navigation, such as responses, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A chart the page saves is a file for the user, never a page to show in place of the application.
  if (uri && IsPageDownloadUri(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Downloads are tested first, so a download address inside the skin folder is still saved rather
  // than shown.
  if (uri && IsSkinAppUri(uri, self->m_setup.skinFolder)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only the local application runs in the main view; the rest of the web belongs to the default browser.
  webkit_policy_decision_ignore(decision);
  // The navigation is refused in every case, and a missing address opens nothing. The default
  // browser gets only the schemes ForDefaultBrowser allows.
  if (uri && ForDefaultBrowser(uri)) {
    DebugOutput(std::string("navigation handed to the default browser: ") + uri);
    OpenUrl(uri, self->m_setup.env);
  }
  return TRUE;
}

void BrowserView::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* download, gchar* suggested, gpointer data) -> gboolean {
                     auto* self = static_cast<BrowserView*>(data);
                     // Where the desktop keeps downloads, as a browser saves them: a click saves, without a
                     // question.
                     std::string folder = UserDownloadFolder(self->m_setup.env);
                     // With no known downloads folder, files go to the home folder.
                     if (folder.empty()) folder = self->m_setup.env.home();
                     g_mkdir_with_parents(folder.c_str(), 0700);
                     // PageDownloadPath is given an exists test so it can pick a name not yet
                     // taken. An empty result cancels the download.
                     const std::string path = PageDownloadPath(
                         folder, suggested ? suggested : "",
                         [](const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); });
                     if (path.empty()) {
                       webkit_download_cancel(download);
                       return TRUE;
                     }
                     webkit_download_set_destination(download, path.c_str());
                     return TRUE;
                   }),
                   data);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer) {
                     const char* path = webkit_download_get_destination(download);
                     DebugOutput(std::string("page download saved: ") + (path ? path : ""));
                     GApplication* application = g_application_get_default();
                     if (!path || !application) return;
                     // Sending under the fixed id "page-download" replaces the earlier
                     // notification rather than stacking a new one for each save.
                     GNotification* notification = g_notification_new("已保存");
                     g_notification_set_body(notification, path);
                     g_application_send_notification(application, "page-download", notification);
                     g_object_unref(notification);
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     DebugOutput(std::string("page download failed: ") + (error ? error->message : ""));
                   }),
                   nullptr);
}

gboolean BrowserView::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  // The extra reference keeps each original item alive across remove_all, so it can be appended
  // again. The final loop drops that reference.
  std::vector<WebKitContextMenuItem*> originals;
  std::vector<MenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    MenuEntry entry;
    entry.action = webkit_context_menu_item_is_separator(item)
                       ? MenuAction::Separator
                       : MenuActionOf(webkit_context_menu_item_get_stock_action(item));
    // The entry's index into the originals, which lets the edited list reuse or relabel the item
    // it came from.
    entry.source = static_cast<int>(originals.size());
    originals.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    entries.push_back(std::move(entry));
  }
  MenuPlace place;
  // Edit actions matter only over a selection or an editable field; the plan uses this to decide
  // which entries to keep.
  place.selectionOrEditable =
      webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  const std::vector<MenuEntry> edited = EditContextMenu(std::move(entries), place);

  webkit_context_menu_remove_all(menu);
  for (const MenuEntry& entry : edited) {
    WebKitContextMenuItem* item = nullptr;
    if (entry.action == MenuAction::ShowDevTools || entry.action == MenuAction::CloseDevTools) {
      const char* name = entry.action == MenuAction::ShowDevTools ? "show-devtools" : "close-devtools";
      GAction* action = self->m_actions ? g_action_map_lookup_action(self->m_actions, name) : nullptr;
      // Entries whose action cannot be found are left out of the menu.
      if (!action) continue;
      item = webkit_context_menu_item_new_from_gaction(action, entry.label.c_str(), nullptr);
    } else if (!entry.label.empty()) {
      item = webkit_context_menu_item_new_from_stock_action_with_label(
          webkit_context_menu_item_get_stock_action(originals[entry.source]), entry.label.c_str());
    } else {
      // An entry without a new label goes back in as the original item.
      item = originals[entry.source];
    }
    webkit_context_menu_append(menu, item);
  }
  for (WebKitContextMenuItem* item : originals) g_object_unref(item);
  // FALSE lets WebKit show the edited menu.
  return FALSE;
}

gboolean BrowserView::OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  // Pages from anywhere else never reach the commands or the local work, whatever their web process sends.
  const char* uri = webkit_web_view_get_uri(view);
  const char* name = webkit_user_message_get_name(message);
  // The test is on the view's current address and not on anything the message says, so a page
  // outside the skin cannot pass it.
  const bool fromApplication = uri && IsSkinAppUri(uri, self->m_setup.skinFolder) && name;
  ValueList values = ValuesOfVariant(webkit_user_message_get_parameters(message));
  if (fromApplication && g_str_has_prefix(name, kLocalRequestPrefix.data())) {
    // The local members' work: sent without waiting for a reply.
    if (self->m_setup.local && RunLocalRequest(*self->m_setup.local, name, values)) {
      // Only setAutoRun, once accepted, has the saved local state sent anew.
      if (g_strcmp0(name, LocalRequestName("setAutoRun").c_str()) == 0 && self->m_setup.localStateChanged)
        self->m_setup.localStateChanged();
    } else {
      DebugOutput(std::string("local request refused: ") + name);
    }
    return TRUE;
  }
  // Every other message waits for its reply.
  const uint64_t id = self->m_answers->Expect(fromApplication ? name : kNoAnswerMessage, message);
  if (!fromApplication) {
    self->m_answers->Ran(id);
    return TRUE;
  }
  if (g_strcmp0(name, "selectFolder") == 0) {
    // Anything but one text argument ends the wait without an answer.
    if (values.size() != 1 || !values[0].is(ScriptValue::Kind::Text)) {
      self->m_answers->Ran(id);
      return TRUE;
    }
    self->m_chooser.Choose(
        values[0].text(), [answers = self->m_answers, id](std::optional<std::string> folder) {
          // The answer is sent before Ran, so the reply carries the folder, or null when the
          // person chose none.
          answers->SendAnswer("selectFolder", {folder ? ScriptValue::Text(*folder) : ScriptValue::Null()});
          answers->Ran(id);
        });
    return TRUE;
  }
  // A command that may change the saved sign-ins has the state sent anew once it has run.
  const bool changesState = g_strcmp0(name, "login") == 0 || g_strcmp0(name, "saveLoginUserInfo") == 0 ||
                            g_strcmp0(name, "resetUserCfg") == 0;
  // Copied into the completion so it stays valid after this handler returns.
  std::function<void()> stateChanged =
      changesState ? self->m_setup.localStateChanged : std::function<void()>();
  const bool posted =
      self->m_commands.Post(name, std::move(values), [answers = self->m_answers, id, stateChanged] {
        answers->Ran(id);
        // The completion may run off the main thread, so the state is sent from there.
        if (stateChanged) PostToMainThread(stateChanged);
      });
  // A command the thread refuses is still ended, so the page is not left waiting.
  if (!posted) self->m_answers->Ran(id);
  return TRUE;
}

}  // namespace kelda
