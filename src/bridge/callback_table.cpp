/*
 * Keeps one callback per (member name, browser) and hands it the values of each answer, converted
 * so that only null, boolean, integer, double, text and lists of these reach the script;
 * ReleaseContext drops a page's slots when its context ends.
 */
#include "bridge/callback_table.h"

namespace kelda {

ScriptValue AnswerValueForScript(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Null:
    case ScriptValue::Kind::Boolean:
    case ScriptValue::Kind::Integer:
    case ScriptValue::Kind::Double:
    case ScriptValue::Kind::Text:
      return value;
    case ScriptValue::Kind::List: {
      ValueList items;
      items.reserve(value.list().size());
      for (const ScriptValue& item : value.list()) items.push_back(AnswerValueForScript(item));
      return ScriptValue::List(std::move(items));
    }
    default:
      return ScriptValue::Null();
  }
}

void CallbackTable::Store(const std::string& name, BrowserId browser, ContextId context,
                          std::shared_ptr<ScriptCallback> callback) {
  // Assignment through operator[] replaces any earlier slot of the same key, its context included,
  // and drops the table's reference to the earlier callback.
  m_entries[{name, browser}] = Entry{context, std::move(callback)};
}

bool CallbackTable::Deliver(const std::string& name, BrowserId browser, const ValueList& values) {
  auto found = m_entries.find({name, browser});
  if (found == m_entries.end()) return false;
  // The callback may call the same member again and so replace its own slot while it runs; the copy keeps
  // the running function alive until it returns.
  std::shared_ptr<ScriptCallback> callback = found->second.callback;
  ValueList arguments;
  arguments.reserve(values.size());
  for (const ScriptValue& value : values) arguments.push_back(AnswerValueForScript(value));
  // A slot stored with an empty pointer still counts as delivered: true, with nothing called.
  if (callback) callback->Invoke(arguments);
  return true;
}

void CallbackTable::ReleaseContext(ContextId context) {
  std::erase_if(m_entries, [context](const auto& entry) { return entry.second.context == context; });
}

}  // namespace kelda
