#include "bridge/call_recognizer.h"

#include <optional>
#include <string_view>

namespace kelda {

namespace {

// Everything a row's handler may use to serve one call.
struct Call {
  const std::string& name;
  const ValueList& arguments;
  const CallOrigin& origin;
  LocalMembers& local;
  CallForwarder& forwarder;
  CallbackTable& callbacks;
};

// Serves a recognised call and gives the script its immediate result.
using Handler = ScriptValue (*)(const Call&);

// One recognised signature with the handler that serves it. Each letter of `types` is one argument: t text,
// i integer, b boolean, f function, a any value.
struct Signature {
  std::string_view name;
  std::string_view types;
  Handler handler;
};

ValueList ForwardedValues(const ValueList& arguments, std::size_t count) {
  ValueList values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.push_back(ForwardedValue(arguments[i]));
  return values;
}

ScriptValue TextOrUndefined(std::string text) {
  return text.empty() ? ScriptValue() : ScriptValue::Text(std::move(text));
}

const std::string& TextArg(const Call& call, std::size_t i) {
  return call.arguments[i].text();
}

// The callback stays in the page; the values before it travel.
void StoreAndForward(const Call& call) {
  call.callbacks.Store(call.name, call.origin.browser, call.origin.context, call.arguments.back().callback());
  call.forwarder.Forward(call.origin.browser, call.name,
                         ForwardedValues(call.arguments, call.arguments.size() - 1));
}

ScriptValue ForwardWithCallback(const Call& call) {
  StoreAndForward(call);
  return ScriptValue::Boolean(true);
}

// A sign-in answers only through its callback; the call itself returns nothing.
ScriptValue ForwardLogin(const Call& call) {
  StoreAndForward(call);
  return {};
}

ScriptValue ForwardAll(const Call& call) {
  call.forwarder.Forward(call.origin.browser, call.name,
                         ForwardedValues(call.arguments, call.arguments.size()));
  return ScriptValue::Boolean(true);
}

ScriptValue SelectFolderNow(const Call& c) {
  std::optional<std::string> folder = c.local.SelectFolder(TextArg(c, 0));
  return folder ? ScriptValue::Text(std::move(*folder)) : ScriptValue();
}

// Grouped by argument count; within a group the first full match wins, so the order matters.
constexpr Signature kSignatures[] = {
    {"getAdapterInfo", "", [](const Call& c) { return TextOrUndefined(c.local.GetAdapterInfo()); }},
    {"getAutoRun", "", [](const Call& c) { return ScriptValue::Boolean(c.local.GetAutoRun()); }},
    {"newGUID", "", [](const Call& c) { return ScriptValue::Text(c.local.NewGuid()); }},
    {"getIniInfo", "", [](const Call& c) { return TextOrUndefined(c.local.GetIniInfo()); }},
    {"getHisLogin", "", [](const Call& c) { return TextOrUndefined(c.local.GetHisLogin()); }},
    {"getCurExeParDir", "", [](const Call& c) { return ScriptValue::Text(c.local.GetCurExeParDir()); }},

    {"getRealTimeDownCnt", "f", ForwardWithCallback},
    {"showWindow", "i", ForwardAll},
    {"uninstallExApp", "t", ForwardAll},
    {"saveLoginUserInfo", "t", ForwardAll},
    {"resetUserCfg", "t", ForwardAll},
    {"openUrl", "t",
     [](const Call& c) {
       c.local.OpenUrl(TextArg(c, 0));
       return ScriptValue();
     }},
    {"selectFolder", "t", SelectFolderNow},
    {"openFolder", "t",
     [](const Call& c) { return ScriptValue::Boolean(c.local.OpenFolder(TextArg(c, 0))); }},
    // A file that was not deleted gives undefined rather than false.
    {"deleteFile", "t",
     [](const Call& c) {
       return c.local.DeleteFile(TextArg(c, 0)) ? ScriptValue::Boolean(true) : ScriptValue();
     }},
    {"getDownTaskFilePath", "t",
     [](const Call& c) { return ScriptValue::Text(c.local.GetDownTaskFilePath(TextArg(c, 0))); }},
    {"log", "t",
     [](const Call& c) {
       c.local.Log(TextArg(c, 0));
       return ScriptValue();
     }},
    {"setAutoRun", "b",
     [](const Call& c) { return ScriptValue::Boolean(c.local.SetAutoRun(c.arguments[0].boolean())); }},

    {"get", "tf", ForwardWithCallback},
    {"gets", "tf", ForwardWithCallback},
    {"getDownTask", "tf", ForwardWithCallback},
    {"getTaskDownloaded", "tf", ForwardWithCallback},
    {"getTaskMissing", "tf", ForwardWithCallback},
    {"getDeletePlan", "tf", ForwardWithCallback},
    {"renewToken", "tf", ForwardWithCallback},
    {"getTaskOverview", "tf", ForwardWithCallback},
    {"newDownTask", "tf", ForwardWithCallback},
    {"newSubDownOnTaskNums", "tf", ForwardWithCallback},
    {"browseTaskPatent", "tf", ForwardWithCallback},
    {"downloadExApp", "tf", ForwardWithCallback},
    {"getExAppDownloaded", "tf", ForwardWithCallback},
    {"getExAppSize", "tf", ForwardWithCallback},
    // The folder chooser answers through the callback once the person has chosen; the script goes on
    // meanwhile.
    {"selectFolder", "tf", ForwardWithCallback},
    // The wrapper passes an undefined callback when the page gives none: the synchronous form.
    {"selectFolder", "ta", SelectFolderNow},
    {"openFile", "tt",
     [](const Call& c) { return ScriptValue::Boolean(c.local.OpenFile(TextArg(c, 0), TextArg(c, 1))); }},

    {"post", "ttf", ForwardWithCallback},
    {"posts", "ttf", ForwardWithCallback},
    {"uploadFile", "ttf", ForwardWithCallback},
    {"downloadFile", "ttf", ForwardWithCallback},
    {"ctrlDownTask", "tii", ForwardAll},

    {"login", "ttbbf", ForwardLogin},

    // Recognised on the count and the last argument alone; the page passes the export values in any type.
    {"exportTaskData", "aaaaaf", ForwardWithCallback},
};

bool Matches(char type, const ScriptValue& value) {
  switch (type) {
    case 't':
      return value.is(ScriptValue::Kind::Text);
    case 'i':
      return value.is(ScriptValue::Kind::Integer);
    case 'b':
      return value.is(ScriptValue::Kind::Boolean);
    case 'f':
      return value.is(ScriptValue::Kind::Function);
    default:
      return true;
  }
}

const Signature* FindSignature(const std::string& name, const ValueList& arguments) {
  for (const Signature& signature : kSignatures) {
    if (signature.types.size() != arguments.size() || signature.name != name) continue;
    bool all = true;
    for (std::size_t i = 0; i < arguments.size() && all; ++i) all = Matches(signature.types[i], arguments[i]);
    if (all) return &signature;
  }
  return nullptr;
}

}  // namespace

bool TakesCallback(const std::string& name) {
  for (const Signature& signature : kSignatures) {
    if (signature.name == name && !signature.types.empty() && signature.types.back() == 'f') return true;
  }
  return false;
}

ScriptValue ForwardedValue(const ScriptValue& argument) {
  switch (argument.kind()) {
    case ScriptValue::Kind::Text:
    case ScriptValue::Kind::Integer:
    case ScriptValue::Kind::Double:
    case ScriptValue::Kind::Boolean:
      return argument;
    default:
      return ScriptValue::Text("");
  }
}

CallRecognizer::CallRecognizer(LocalMembers& local, CallForwarder& forwarder, CallbackTable& callbacks)
    : m_local(local), m_forwarder(forwarder), m_callbacks(callbacks) {}

CallOutcome CallRecognizer::Execute(const std::string& name, const ValueList& arguments,
                                    const CallOrigin& origin) {
  const Signature* signature = FindSignature(name, arguments);
  if (!signature) {
    m_forwarder.Forward(origin.browser, name, {});
    return {};
  }
  return {signature->handler(Call{name, arguments, origin, m_local, m_forwarder, m_callbacks})};
}

}  // namespace kelda
