#pragma once

#include <string>

#include "bridge/callback_table.h"
#include "bridge/local_members.h"
#include "bridge/script_value.h"

namespace kelda {

// Carries a forwarded call to the browser side as a message named like the member. Called on the thread that
// runs the recognizer.
class CallForwarder {
 public:
  virtual ~CallForwarder() = default;
  // `values` hold only texts, integers, doubles and booleans.
  virtual void Forward(BrowserId browser, const std::string& name, ValueList values) = 0;
};

// Where a call comes from.
struct CallOrigin {
  BrowserId browser = 0;
  ContextId context = 0;
};

// What a call gives back to the script; `result` stays undefined when the call returns no value.
struct CallOutcome {
  ScriptValue result;
};

// Serves every call of a kdApp member (and of the global functions): picks the member's signature by argument
// count and types from one table whose rows carry their handlers, so every front end serves the same rows:
// local members run at once, callbacks are stored and everything else is forwarded. Nothing a page
// passes makes it fail: a call that matches no signature is forwarded by name without values. Used on the
// thread that runs the page's scripts, like the callback table it fills.
class CallRecognizer {
 public:
  CallRecognizer(LocalMembers& local, CallForwarder& forwarder, CallbackTable& callbacks);

  CallOutcome Execute(const std::string& name, const ValueList& arguments, const CallOrigin& origin);

 private:
  LocalMembers& m_local;
  CallForwarder& m_forwarder;
  CallbackTable& m_callbacks;
};

// True when the member `name` ends its arguments with a callback: a client that calls it over a host's
// lines passes {"callback": true} there.
bool TakesCallback(const std::string& name);

// A script argument as a forwarded message carries it: text, integer, double and boolean as they are,
// anything else as an empty text.
ScriptValue ForwardedValue(const ScriptValue& argument);

}  // namespace kelda
