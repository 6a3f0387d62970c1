#include "desktop/browser_view.h"

#include <vector>

#include "desktop/context_menu_plan.h"
#include "desktop/glib_values.h"
#include "desktop/main_thread.h"
#include "desktop/skin_location.h"
#include "platform/debug_output.h"
#include "platform/launcher.h"

namespace kelda {

namespace {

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
  return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
         g_str_has_prefix(uri, "mailto:");
}

}  // namespace

void PageAnswers::SendAnswer(const std::string& name, const ValueList& values) {
  PostToMainThread([self = shared_from_this(), name, values] { self->SendNow(name, values); });
}

void PageAnswers::SendNow(const std::string& name, const ValueList& values) {
  if (!m_view) return;
  const char* uri = webkit_web_view_get_uri(m_view);
  if (!uri || !IsSkinAppUri(uri, m_skinFolder)) return;
  webkit_web_view_send_message_to_page(m_view, webkit_user_message_new(name.c_str(), VariantOfValues(values)),
                                       nullptr, nullptr, nullptr);
}

BrowserView::BrowserView(Setup setup, CommandThread& commands, std::shared_ptr<PageAnswers> answers,
                         FolderChooser& chooser)
    : m_setup(std::move(setup)), m_commands(commands), m_answers(std::move(answers)), m_chooser(chooser) {
  if (m_setup.extensionData) g_variant_ref_sink(m_setup.extensionData);
  m_context = webkit_web_context_new();
  g_signal_connect(m_context, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), this);
  if (m_setup.automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings", settings,
                                        "is-controlled-by-automation", m_setup.automation ? TRUE : FALSE,
                                        nullptr));
  g_object_unref(settings);
  g_object_ref_sink(m_view);
  g_signal_connect(m_view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(m_view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(m_view, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<BrowserView*>(data);
                     if (self->m_onClose) self->m_onClose();
                   }),
                   this);
  m_answers->Attach(m_view);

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
  m_answers->Detach();
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(m_context, this);
  if (m_actions) {
    g_action_map_remove_action(m_actions, "show-devtools");
    g_action_map_remove_action(m_actions, "close-devtools");
  }
  g_object_unref(m_view);
  g_object_unref(m_context);
  if (m_setup.extensionData) g_variant_unref(m_setup.extensionData);
}

void BrowserView::LoadHomePage() {
  webkit_web_view_load_uri(m_view, HomePageUri(m_setup.skinFolder).c_str());
}

void BrowserView::GoBack() {
  if (webkit_web_view_can_go_back(m_view)) webkit_web_view_go_back(m_view);
}

void BrowserView::GoForward() {
  if (webkit_web_view_can_go_forward(m_view)) webkit_web_view_go_forward(m_view);
}

void BrowserView::OnInitializeExtensions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  webkit_web_context_set_web_extensions_directory(context, self->m_setup.extensionFolder.c_str());
  if (self->m_setup.extensionData)
    webkit_web_context_set_web_extensions_initialization_user_data(context, self->m_setup.extensionData);
}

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
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && IsSkinAppUri(uri, self->m_setup.skinFolder)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only the local application runs in the main view; the rest of the web belongs to the default browser.
  webkit_policy_decision_ignore(decision);
  if (uri && ForDefaultBrowser(uri)) {
    DebugOutput(std::string("navigation handed to the default browser: ") + uri);
    OpenUrl(uri, self->m_setup.env);
  }
  return TRUE;
}

gboolean BrowserView::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  std::vector<WebKitContextMenuItem*> originals;
  std::vector<MenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    MenuEntry entry;
    entry.action = webkit_context_menu_item_is_separator(item)
                       ? MenuAction::Separator
                       : MenuActionOf(webkit_context_menu_item_get_stock_action(item));
    entry.source = static_cast<int>(originals.size());
    originals.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    entries.push_back(std::move(entry));
  }
  MenuPlace place;
  place.selectionOrEditable =
      webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  const std::vector<MenuEntry> edited = EditContextMenu(std::move(entries), place);

  webkit_context_menu_remove_all(menu);
  for (const MenuEntry& entry : edited) {
    WebKitContextMenuItem* item = nullptr;
    if (entry.action == MenuAction::ShowDevTools || entry.action == MenuAction::CloseDevTools) {
      const char* name = entry.action == MenuAction::ShowDevTools ? "show-devtools" : "close-devtools";
      GAction* action = self->m_actions ? g_action_map_lookup_action(self->m_actions, name) : nullptr;
      if (!action) continue;
      item = webkit_context_menu_item_new_from_gaction(action, entry.label.c_str(), nullptr);
    } else if (!entry.label.empty()) {
      item = webkit_context_menu_item_new_from_stock_action_with_label(
          webkit_context_menu_item_get_stock_action(originals[entry.source]), entry.label.c_str());
    } else {
      item = originals[entry.source];
    }
    webkit_context_menu_append(menu, item);
  }
  for (WebKitContextMenuItem* item : originals) g_object_unref(item);
  return FALSE;
}

gboolean BrowserView::OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  // Pages from anywhere else never reach the commands, whatever their web process sends.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !IsSkinAppUri(uri, self->m_setup.skinFolder)) return TRUE;
  const char* name = webkit_user_message_get_name(message);
  if (!name) return TRUE;
  if (g_strcmp0(name, kSelectFolderMessage) == 0) {
    GVariant* reply = AnswerFolderRequest(self->m_chooser, webkit_user_message_get_parameters(message));
    webkit_user_message_send_reply(message, webkit_user_message_new(kSelectFolderMessage, reply));
    return TRUE;
  }
  if (g_strcmp0(name, kHisLoginMessage) == 0) {
    const std::string json = self->m_setup.hisLogin ? self->m_setup.hisLogin() : std::string();
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kHisLoginMessage, g_variant_new("(s)", json.c_str())));
    return TRUE;
  }
  self->m_commands.Post(name, ValuesOfVariant(webkit_user_message_get_parameters(message)));
  return TRUE;
}

}  // namespace kelda
