#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bridge/script_value.h"

namespace kelda {

// Identifies the browser (web page) whose script made a call; part of every callback key, so that two pages
// of one process keep separate slots.
using BrowserId = int32_t;
// Identifies a script context (one page load of one frame); entries die with their context.
using ContextId = uint64_t;

// The script callbacks waiting for answers: one slot per (member name, browser). A later call of the same
// member from the same browser replaces the slot, and every answer of that name goes to whatever callback the
// slot holds when the answer arrives; answers are not matched to requests. Used only on the thread that runs
// the page's scripts, so it takes no lock.
class CallbackTable {
 public:
  void Store(const std::string& name, BrowserId browser, ContextId context,
             std::shared_ptr<ScriptCallback> callback);

  // Calls the callback stored under (name, browser) with `values` converted for the script (see
  // AnswerValueForScript). The slot stays. False, and nothing called, when there is no such slot.
  bool Deliver(const std::string& name, BrowserId browser, const ValueList& values);

  // Erases every slot stored from `context`; others stay, so late answers for that page are dropped.
  void ReleaseContext(ContextId context);

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }

 private:
  struct Entry {
    ContextId context = 0;
    std::shared_ptr<ScriptCallback> callback;
  };
  std::map<std::pair<std::string, BrowserId>, Entry> m_entries;
};

// An answer value as the callback receives it: null, boolean, integer, double and text as they are, nested
// lists converted item by item, anything else (binary, dictionary, invalid) as null.
ScriptValue AnswerValueForScript(const ScriptValue& value);

}  // namespace kelda
