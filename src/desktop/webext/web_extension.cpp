// The web-process side of the script bridge: installs kdApp on the pages of the local application and only
// marshals values. Every forwarded call goes to the window's process as a message that the window answers
// with its reply; the reply goes to the callback the member's slot holds, while the calling document lives.
// The local members read the state the window's process sends and hand their work (files, programs, the
// autostart entry) to it, so this process needs no file, keyring or program of the user's. Everything here
// runs on the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call_recognizer.h"
#include "bridge/callback_table.h"
#include "bridge/kdapp_script.h"
#include "bridge/local_members.h"
#include "desktop/desktop_options.h"
#include "desktop/glib_values.h"
#include "desktop/skin_location.h"
#include "desktop/window_requests.h"
#include "platform/debug_output.h"
#include "platform/guid.h"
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

// A text a message can carry whole: message texts end at the first NUL.
bool Sendable(const std::string& text) {
  return text.find('\0') == std::string::npos;
}

// The local members on this side: what they read comes from the window's state; what they do is sent to the
// window's process, which does it. Results that depend on that work are the request's: true when it went.
class WindowLocalMembers : public LocalMembers {
 public:
  using Send = std::function<bool(const std::string& name, ValueList values)>;
  WindowLocalMembers(LocalState& state, Send send) : m_state(state), m_send(std::move(send)) {}

  std::string GetAdapterInfo() override { return m_state.adapterInfo; }
  bool GetAutoRun() override { return m_state.autoRun; }
  std::string NewGuid() override { return NewGuidText(); }
  std::string GetIniInfo() override { return m_state.iniInfo; }
  std::string GetHisLogin() override { return m_state.hisLogin; }
  std::string GetCurExeParDir() override { return m_state.exeParDir; }
  void OpenUrl(const std::string& url) override { SendTexts("openUrl", {url}); }
  // Nobody can be asked while the script waits: the chooser answers through a callback only.
  std::optional<std::string> SelectFolder(const std::string&) override { return std::nullopt; }
  bool OpenFolder(const std::string& path) override { return SendTexts("openFolder", {path}); }
  bool DeleteFile(const std::string& path) override { return SendTexts("deleteFile", {path}); }
  std::string GetDownTaskFilePath(const std::string& user) override {
    std::string path = UserTaskDbPath(m_state.dataRoot, user);
    if (!path.empty()) SendTexts("getDownTaskFilePath", {user});
    return path;
  }
  void Log(const std::string& text) override { SendTexts("log", {text}); }
  bool SetAutoRun(bool flag) override {
    if (!m_send(LocalRequestName("setAutoRun"), {ScriptValue::Boolean(flag)})) return false;
    // Read back at once as asked; the window's state corrects it if the entry could not be changed.
    m_state.autoRun = !flag;
    return true;
  }
  bool OpenFile(const std::string& path, const std::string& parameters) override {
    return SendTexts("openFile", {path, parameters});
  }

 private:
  bool SendTexts(const char* member, std::initializer_list<std::string> texts) {
    ValueList values;
    for (const std::string& text : texts) {
      if (text.empty() && values.empty()) return false;
      if (!Sendable(text)) return false;
      values.push_back(ScriptValue::Text(text));
    }
    return m_send(LocalRequestName(member), std::move(values));
  }

  LocalState& m_state;
  Send m_send;
};

// The one extension object of the process; the engine's C entry point forces a process-wide instance.
class WebProcessBridge : public CallForwarder {
 public:
  WebProcessBridge(WebKitWebExtension* extension, WebProcessSetup setup)
      : m_extension(extension),
        m_skinFolder(std::move(setup.skinFolder)),
        m_state(std::move(setup.state)),
        m_local(m_state,
                [this](const std::string& name, ValueList values) { return SendLocal(name, values); }),
        m_recognizer(m_local, *this, m_callbacks),
        m_script(KdAppScriptWithNativesFrom(kNativeHolder)) {
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), this);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(OnExtensionMessage), this);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), this);
  }

  // Every forwarded call waits for the window's reply, which carries the command's answer or says there is
  // none; the request alone keeps what the reply needs.
  void Forward(BrowserId browser, const std::string& name, ValueList values) override {
    WebKitWebPage* page = webkit_web_extension_get_page(m_extension, static_cast<guint64>(browser));
    if (!page) return;
    auto* request = new Request{this, name, browser, m_callingContext};
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), VariantOfValues(values)),
                                         nullptr, OnReply, request);
  }

 private:
  // What one native function needs to know about its caller.
  struct NativeFunction {
    WebProcessBridge* bridge;
    std::string name;
    BrowserId browser;
    ContextId context;
  };

  // One forwarded call waiting for its reply.
  struct Request {
    WebProcessBridge* bridge;
    std::string name;
    BrowserId browser;
    ContextId context;
  };

  static void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    if (!reply) return;
    // Ours in full; sinking a floating one keeps it one reference.
    if (g_object_is_floating(reply)) g_object_ref_sink(reply);
    request->bridge->Deliver(*request, reply);
    g_object_unref(reply);
  }

  void Deliver(const Request& request, WebKitUserMessage* reply) {
    // An answer for a document that has gone is dropped, whatever the slot holds now.
    if (!m_liveContexts.contains(request.context)) return;
    if (g_strcmp0(webkit_user_message_get_name(reply), request.name.c_str()) != 0) return;
    m_callbacks.Deliver(request.name, request.browser,
                        ValuesOfVariant(webkit_user_message_get_parameters(reply)));
  }

  bool SendLocal(const std::string& name, const ValueList& values) {
    WebKitWebPage* page = webkit_web_extension_get_page(m_extension, static_cast<guint64>(m_callingBrowser));
    if (!page) return false;
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), VariantOfValues(values)),
                                         nullptr, nullptr, nullptr);
    return true;
  }

  static void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    auto* self = static_cast<WebProcessBridge*>(data);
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
        self.ReleaseContext(it->second);
        it = self.m_frameContexts.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The window's newer state for the local members.
  static gboolean OnExtensionMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebProcessBridge*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), kLocalStateMessage) != 0) return FALSE;
    LocalState state;
    if (LocalStateOfVariant(webkit_user_message_get_parameters(message), state))
      self->m_state = std::move(state);
    return TRUE;
  }

  static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                    gpointer data) {
    static_cast<WebProcessBridge*>(data)->Install(world, page, frame);
  }

  void ReleaseContext(ContextId context) {
    m_callbacks.ReleaseContext(context);
    m_liveContexts.erase(context);
  }

  void Install(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    const auto browser = static_cast<BrowserId>(webkit_web_page_get_id(page));
    const std::pair<BrowserId, guint64> frameKey{browser, webkit_frame_get_id(frame)};
    // The frame's previous document is gone; late answers for it are dropped.
    if (auto previous = m_frameContexts.find(frameKey); previous != m_frameContexts.end()) {
      ReleaseContext(previous->second);
      m_frameContexts.erase(previous);
    }
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !IsSkinAppUri(uri, m_skinFolder)) return;
    const ContextId context = ++m_lastContext;
    m_frameContexts[frameKey] = context;
    m_liveContexts.insert(context);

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
    self.m_callingContext = function->context;
    const CallOutcome outcome =
        self.m_recognizer.Execute(function->name, values, CallOrigin{function->browser, function->context});
    return JscCallback::JscOf(js, outcome.result);
  }

  WebKitWebExtension* m_extension;
  const std::string m_skinFolder;
  LocalState m_state;
  WindowLocalMembers m_local;
  CallbackTable m_callbacks;
  CallRecognizer m_recognizer;
  const std::string m_script;
  std::map<std::pair<BrowserId, guint64>, ContextId> m_frameContexts;
  std::set<ContextId> m_liveContexts;
  ContextId m_lastContext = 0;
  BrowserId m_callingBrowser = 0;
  ContextId m_callingContext = 0;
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
  // Lives as long as the web process; the engine never unloads an extension.
  new kelda::WebProcessBridge(extension, std::move(setup));
  kelda::DebugOutput("web extension ready");
}
