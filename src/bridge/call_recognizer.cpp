#include "bridge/call_recognizer.h"

#include <string_view>

namespace kelda {

namespace {

enum class Served { Local, ForwardWithCallback, ForwardWithoutCallback };

// One recognised signature. Each letter of `types` is one argument: t text, i integer, b boolean,
// f function, a any value.
struct Signature {
  std::string_view name;
  std::string_view types;
  Served served;
};

// Grouped by argument count; within a group the first full match wins, so the order matters.
constexpr Signature kSignatures[] = {
    {"getAdapterInfo", "", Served::Local},
    {"getAutoRun", "", Served::Local},
    {"newGUID", "", Served::Local},
    {"getIniInfo", "", Served::Local},
    {"getHisLogin", "", Served::Local},
    {"getCurExeParDir", "", Served::Local},

    {"getRealTimeDownCnt", "f", Served::ForwardWithCallback},
    {"showWindow", "i", Served::ForwardWithoutCallback},
    {"uninstallExApp", "t", Served::ForwardWithoutCallback},
    {"saveLoginUserInfo", "t", Served::ForwardWithoutCallback},
    {"resetUserCfg", "t", Served::ForwardWithoutCallback},
    {"openUrl", "t", Served::Local},
    {"selectFolder", "t", Served::Local},
    {"openFolder", "t", Served::Local},
    {"deleteFile", "t", Served::Local},
    {"getDownTaskFilePath", "t", Served::Local},
    {"log", "t", Served::Local},
    {"setAutoRun", "b", Served::Local},

    {"get", "tf", Served::ForwardWithCallback},
    {"gets", "tf", Served::ForwardWithCallback},
    {"getDownTask", "tf", Served::ForwardWithCallback},
    {"getTaskDownloaded", "tf", Served::ForwardWithCallback},
    {"newDownTask", "tf", Served::ForwardWithCallback},
    {"newSubDownOnTaskNums", "tf", Served::ForwardWithCallback},
    {"browseTaskPatent", "tf", Served::ForwardWithCallback},
    {"downloadExApp", "tf", Served::ForwardWithCallback},
    {"getExAppDownloaded", "tf", Served::ForwardWithCallback},
    {"getExAppSize", "tf", Served::ForwardWithCallback},
    {"openFile", "tt", Served::Local},

    {"post", "ttf", Served::ForwardWithCallback},
    {"posts", "ttf", Served::ForwardWithCallback},
    {"uploadFile", "ttf", Served::ForwardWithCallback},
    {"downloadFile", "ttf", Served::ForwardWithCallback},
    {"ctrlDownTask", "tii", Served::ForwardWithoutCallback},

    {"login", "ttbbf", Served::ForwardWithCallback},

    // Recognised on the count and the last argument alone; the page passes the export values in any type.
    {"exportTaskData", "aaaaaf", Served::ForwardWithCallback},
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

ValueList ForwardedValues(const ValueList& arguments, std::size_t count) {
  ValueList values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.push_back(ForwardedValue(arguments[i]));
  return values;
}

ScriptValue TextOrUndefined(std::string text) {
  return text.empty() ? ScriptValue() : ScriptValue::Text(std::move(text));
}

}  // namespace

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
  switch (signature->served) {
    case Served::Local:
      return RunLocal(name, arguments);
    case Served::ForwardWithCallback: {
      m_callbacks.Store(name, origin.browser, origin.context, arguments.back().callback());
      m_forwarder.Forward(origin.browser, name, ForwardedValues(arguments, arguments.size() - 1));
      if (name == "login") return {};
      return {true, ScriptValue::Boolean(true)};
    }
    case Served::ForwardWithoutCallback:
      m_forwarder.Forward(origin.browser, name, ForwardedValues(arguments, arguments.size()));
      return {true, ScriptValue::Boolean(true)};
  }
  return {};
}

CallOutcome CallRecognizer::RunLocal(const std::string& name, const ValueList& arguments) {
  auto textArg = [&](std::size_t i) -> const std::string& { return arguments[i].text(); };
  if (name == "getAdapterInfo") {
    ScriptValue text = TextOrUndefined(m_local.GetAdapterInfo());
    return {!text.isUndefined(), text};
  }
  if (name == "getAutoRun") return {true, ScriptValue::Boolean(m_local.GetAutoRun())};
  if (name == "newGUID") return {true, ScriptValue::Text(m_local.NewGuid())};
  if (name == "getIniInfo") {
    ScriptValue text = TextOrUndefined(m_local.GetIniInfo());
    return {!text.isUndefined(), text};
  }
  if (name == "getHisLogin") {
    ScriptValue text = TextOrUndefined(m_local.GetHisLogin());
    return {!text.isUndefined(), text};
  }
  if (name == "getCurExeParDir") return {true, ScriptValue::Text(m_local.GetCurExeParDir())};
  if (name == "openUrl") {
    m_local.OpenUrl(textArg(0));
    return {};
  }
  if (name == "selectFolder") {
    std::optional<std::string> folder = m_local.SelectFolder(textArg(0));
    return {true, folder ? ScriptValue::Text(std::move(*folder)) : ScriptValue()};
  }
  if (name == "openFolder") return {true, ScriptValue::Boolean(m_local.OpenFolder(textArg(0)))};
  if (name == "deleteFile") {
    if (!m_local.DeleteFile(textArg(0))) return {false, {}};
    return {true, ScriptValue::Boolean(true)};
  }
  if (name == "getDownTaskFilePath")
    return {true, ScriptValue::Text(m_local.GetDownTaskFilePath(textArg(0)))};
  if (name == "log") {
    m_local.Log(textArg(0));
    return {};
  }
  if (name == "setAutoRun") return {true, ScriptValue::Boolean(m_local.SetAutoRun(arguments[0].boolean()))};
  if (name == "openFile") return {true, ScriptValue::Boolean(m_local.OpenFile(textArg(0), textArg(1)))};
  return {};
}

}  // namespace kelda
