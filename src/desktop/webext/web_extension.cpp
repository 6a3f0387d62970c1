// The web-process side of the script bridge: installs kdApp on the pages of the local application, serves
// the local members here, forwards the rest to the window's process and hands its answers to the stored
// callbacks. Everything here runs on the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call_recognizer.h"
#include "bridge/callback_table.h"
#include "bridge/kdapp_script.h"
#include "bridge/local_members.h"
#include "desktop/desktop_options.h"
#include "desktop/folder_request.h"
#include "desktop/glib_values.h"
#include "desktop/skin_location.h"
#include "platform/debug_output.h"
#include "platform/locations.h"
#include "storage/data_locations.h"

namespace kelda {
namespace {

// The object the extension script's wrappers take their native functions from. Not enumerable, so that it
// does not show among the page's globals.
constexpr char kNativeHolder[] = "__keldaNative";

ScriptValue ScriptValueOfJsc(JSCValue* value);

// A page's function kept for an answer. Holds the script value, and with it the context it came from.
class JscCallback : public ScriptCallback {
 public:
  explicit JscCallback(JSCValue* function) : m_function(JSC_VALUE(g_object_ref(function))) {}
  ~JscCallback() override { g_object_unref(m_function); }

  void Invoke(const ValueList& arguments) override {
    JSCContext* context = jsc_value_get_context(m_function);
    std::vector<JSCValue*> values;
    values.reserve(arguments.size());
    for (const ScriptValue& argument : arguments) values.push_back(JscOf(context, argument));
    JSCValue* result = jsc_value_function_callv(m_function, static_cast<guint>(values.size()), values.data());
    if (result) g_object_unref(result);
    for (JSCValue* value : values) g_object_unref(value);
    // A callback that throws changes nothing for the next answer.
    jsc_context_clear_exception(context);
  }

  static JSCValue* JscOf(JSCContext* context, const ScriptValue& value) {
    switch (value.kind()) {
      case ScriptValue::Kind::Boolean:
        return jsc_value_new_boolean(context, value.boolean());
      case ScriptValue::Kind::Integer:
        return jsc_value_new_number(context, value.integer());
      case ScriptValue::Kind::Double:
        return jsc_value_new_number(context, value.number());
      case ScriptValue::Kind::Text: {
        GBytes* bytes = g_bytes_new(value.text().data(), value.text().size());
        JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        return text;
      }
      case ScriptValue::Kind::List: {
        GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
        for (const ScriptValue& item : value.list()) g_ptr_array_add(items, JscOf(context, item));
        JSCValue* array = jsc_value_new_array_from_garray(context, items);
        g_ptr_array_unref(items);
        return array;
      }
      case ScriptValue::Kind::Undefined:
        return jsc_value_new_undefined(context);
      default:
        return jsc_value_new_null(context);
    }
  }

 private:
  JSCValue* m_function;
};

ScriptValue ScriptValueOfJsc(JSCValue* value) {
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    ScriptValue text = ScriptValue::Text(std::string(data ? data : "", size));
    g_bytes_unref(bytes);
    return text;
  }
  if (jsc_value_is_number(value)) {
    // Integral values within 32 bits are integers, as the script engine's own integer test has it.
    const double number = jsc_value_to_double(value);
    if (std::isfinite(number) && number >= INT32_MIN && number <= INT32_MAX && std::trunc(number) == number &&
        !(number == 0 && std::signbit(number)))
      return ScriptValue::Integer(static_cast<int32_t>(number));
    return ScriptValue::Double(number);
  }
  if (jsc_value_is_boolean(value)) return ScriptValue::Boolean(jsc_value_to_boolean(value));
  if (jsc_value_is_function(value)) return ScriptValue::Function(std::make_shared<JscCallback>(value));
  if (jsc_value_is_undefined(value)) return ScriptValue();
  if (jsc_value_is_null(value)) return ScriptValue::Null();
  return ScriptValue::Other();
}

// The one extension object of the process; the engine's C entry point forces a process-wide instance.
class WebProcessBridge : public CallForwarder {
 public:
  WebProcessBridge(WebKitWebExtension* extension, const WebProcessSetup& setup, const Settings& settings)
      : m_extension(extension),
        m_setup(setup),
        m_settings(settings),
        m_env(Environment::fromProcess()),
        m_exe(setup.exePath),
        m_locations(DataRootFolder(m_settings, m_env), DefaultDownloadFolders(m_env).preferred,
                    DefaultDownloadFolders(m_env).fallback),
        m_local(LocalMemberEdges{m_env,
                                 m_exe,
                                 m_locations,
                                 m_settings.openApiUrl,
                                 {},
                                 [this] { return HisLogin(); },
                                 [this](const std::string& title) { return SelectFolder(title); }}),
        m_recognizer(m_local, *this, m_callbacks),
        m_script(KdAppScriptWithNativesFrom(kNativeHolder)) {
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), this);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), this);
  }

  void Forward(BrowserId browser, const std::string& name, ValueList values) override {
    WebKitWebPage* page = webkit_web_extension_get_page(m_extension, static_cast<guint64>(browser));
    if (!page) return;
    WebKitUserMessage* message = webkit_user_message_new(name.c_str(), VariantOfValues(values));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  }

 private:
  // What one native function needs to know about its caller.
  struct NativeFunction {
    WebProcessBridge* bridge;
    std::string name;
    BrowserId browser;
    ContextId context;
  };

  static void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    auto* self = static_cast<WebProcessBridge*>(data);
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), self);
    g_object_weak_ref(G_OBJECT(page), OnPageGone,
                      new std::pair<WebProcessBridge*, BrowserId>(
                          self, static_cast<BrowserId>(webkit_web_page_get_id(page))));
  }

  static void OnPageGone(gpointer data, GObject*) {
    std::unique_ptr<std::pair<WebProcessBridge*, BrowserId>> gone(
        static_cast<std::pair<WebProcessBridge*, BrowserId>*>(data));
    WebProcessBridge& self = *gone->first;
    for (auto it = self.m_frameContexts.begin(); it != self.m_frameContexts.end();) {
      if (it->first.first == gone->second) {
        self.m_callbacks.ReleaseContext(it->second);
        it = self.m_frameContexts.erase(it);
      } else {
        ++it;
      }
    }
  }

  // An answer from the window's process for one of this page's callbacks.
  static gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebProcessBridge*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (!name || self->m_callbacks.empty()) return TRUE;
    self->m_callbacks.Deliver(name, static_cast<BrowserId>(webkit_web_page_get_id(page)),
                              ValuesOfVariant(webkit_user_message_get_parameters(message)));
    return TRUE;
  }

  static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                    gpointer data) {
    static_cast<WebProcessBridge*>(data)->Install(world, page, frame);
  }

  void Install(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    const auto browser = static_cast<BrowserId>(webkit_web_page_get_id(page));
    const std::pair<BrowserId, guint64> frameKey{browser, webkit_frame_get_id(frame)};
    // The frame's previous document is gone; late answers for it are dropped.
    if (auto previous = m_frameContexts.find(frameKey); previous != m_frameContexts.end()) {
      m_callbacks.ReleaseContext(previous->second);
      m_frameContexts.erase(previous);
    }
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !IsSkinAppUri(uri, m_setup.skinFolder)) return;
    const ContextId context = ++m_lastContext;
    m_frameContexts[frameKey] = context;

    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* holder = jsc_value_new_object(js, nullptr, nullptr);
    for (const KdAppMember& member : kKdAppMembers) {
      JSCValue* function = NewNative(js, std::string(member.name), browser, context);
      jsc_value_object_set_property(holder, std::string(member.name).c_str(), function);
      g_object_unref(function);
    }
    JSCValue* global = jsc_context_get_global_object(js);
    jsc_value_object_define_property_data(global, kNativeHolder, JSC_VALUE_PROPERTY_CONFIGURABLE, holder);
    JSCValue* result = jsc_context_evaluate(js, m_script.data(), static_cast<gssize>(m_script.size()));
    if (result) g_object_unref(result);
    if (JSCException* exception = jsc_context_get_exception(js))
      DebugOutput(std::string("kdApp script failed: ") + jsc_exception_get_message(exception));
    jsc_context_clear_exception(js);
    for (std::string_view name : kGlobalFunctionNames) {
      JSCValue* function = NewNative(js, std::string(name), browser, context);
      jsc_value_object_set_property(global, std::string(name).c_str(), function);
      g_object_unref(function);
    }
    g_object_unref(global);
    g_object_unref(holder);
    g_object_unref(js);
  }

  JSCValue* NewNative(JSCContext* js, const std::string& name, BrowserId browser, ContextId context) {
    auto* function = new NativeFunction{this, name, browser, context};
    return jsc_value_new_function_variadic(
        js, name.c_str(), G_CALLBACK(OnNativeCall), function,
        [](gpointer data) { delete static_cast<NativeFunction*>(data); }, JSC_TYPE_VALUE);
  }

  static JSCValue* OnNativeCall(GPtrArray* arguments, gpointer data) {
    auto* function = static_cast<NativeFunction*>(data);
    WebProcessBridge& self = *function->bridge;
    ValueList values;
    values.reserve(arguments ? arguments->len : 0);
    for (guint i = 0; arguments && i < arguments->len; ++i)
      values.push_back(ScriptValueOfJsc(JSC_VALUE(g_ptr_array_index(arguments, i))));
    JSCContext* js = jsc_context_get_current();
    self.m_callingBrowser = function->browser;
    const CallOutcome outcome =
        self.m_recognizer.Execute(function->name, values, CallOrigin{function->browser, function->context});
    return JscCallback::JscOf(js, outcome.result);
  }

  // Sends `name` to the window's process from the calling page and waits for the reply, as the page's script
  // does: the script sees the answer synchronously. Null when the page is gone or nothing answered.
  GVariant* AskWindow(const char* name, GVariant* parameters) {
    WebKitWebPage* page = webkit_web_extension_get_page(m_extension, static_cast<guint64>(m_callingBrowser));
    if (!page) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    struct Wait {
      bool done = false;
      GVariant* reply = nullptr;
    } wait;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(name, parameters), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* wait = static_cast<Wait*>(data);
          WebKitUserMessage* reply =
              webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
          if (reply) {
            if (GVariant* parameters = webkit_user_message_get_parameters(reply))
              wait->reply = g_variant_ref(parameters);
            g_object_unref(reply);
          }
          wait->done = true;
        },
        &wait);
    GMainContext* context = g_main_context_default();
    while (!wait.done) g_main_context_iteration(context, TRUE);
    return wait.reply;
  }

  std::optional<std::string> SelectFolder(const std::string& title) {
    GVariant* reply = AskWindow(kSelectFolderMessage, g_variant_new("(s)", title.c_str()));
    std::optional<std::string> folder = FolderOfReply(reply);
    if (reply) g_variant_unref(reply);
    return folder;
  }

  std::string HisLogin() {
    GVariant* reply = AskWindow(kHisLoginMessage, nullptr);
    std::string json;
    if (reply && g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
      const char* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      json = text;
    }
    if (reply) g_variant_unref(reply);
    return json;
  }

  WebKitWebExtension* m_extension;
  const WebProcessSetup m_setup;
  const Settings m_settings;
  const Environment m_env;
  const ExeLocation m_exe;
  DataLocations m_locations;
  PlatformLocalMembers m_local;
  CallbackTable m_callbacks;
  CallRecognizer m_recognizer;
  const std::string m_script;
  std::map<std::pair<BrowserId, guint64>, ContextId> m_frameContexts;
  ContextId m_lastContext = 0;
  BrowserId m_callingBrowser = 0;
};

}  // namespace
}  // namespace kelda

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  kelda::WebProcessSetup setup;
  if (!kelda::WebProcessSetupOfVariant(const_cast<GVariant*>(data), setup)) {
    kelda::DebugOutput("web extension started without its setup; kdApp is not installed");
    return;
  }
  kelda::Settings settings;
  std::string errorText;
  if (!kelda::LoadSettings(setup.settingsArguments, kelda::Environment::fromProcess(), settings, errorText))
    kelda::DebugOutput("web extension settings: " + errorText);
  // Lives as long as the web process; the engine never unloads an extension.
  new kelda::WebProcessBridge(extension, setup, settings);
}
