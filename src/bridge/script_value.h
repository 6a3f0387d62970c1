#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelda {

class ScriptValue;
using ValueList = std::vector<ScriptValue>;

// A script function held by the native side. The front end that owns the script engine implements it; the
// bridge only stores and calls it. Called on the thread that owns the function's script context.
class ScriptCallback {
 public:
  virtual ~ScriptCallback() = default;
  // Calls the function with `arguments` as separate arguments and no receiver object, inside the context it
  // came from, ignoring its result. Must not throw: a script exception stays inside the script engine.
  virtual void Invoke(const ValueList& arguments) = 0;
};

// One value crossing the bridge: a script argument, a forwarded message value or an answer value. Arguments
// may be of every kind; forwarded values are only text, integer, double or boolean; answers carry null,
// boolean, integer, double, text and nested lists (anything else stands for the engine's binary, dictionary
// and invalid values).
class ScriptValue {
 public:
  enum class Kind { Undefined, Null, Boolean, Integer, Double, Text, List, Function, Other };

  ScriptValue() = default;  // undefined

  static ScriptValue Null();
  static ScriptValue Boolean(bool value);
  static ScriptValue Integer(int32_t value);
  static ScriptValue Double(double value);
  static ScriptValue Text(std::string value);
  static ScriptValue List(ValueList values);
  static ScriptValue Function(std::shared_ptr<ScriptCallback> callback);
  // Objects, arrays and everything else the bridge carries no content of.
  static ScriptValue Other();

  Kind kind() const { return m_kind; }
  bool is(Kind kind) const { return m_kind == kind; }
  bool isUndefined() const { return m_kind == Kind::Undefined; }

  // Each accessor answers the value of its own kind, and the kind's empty value for any other kind.
  bool boolean() const { return m_kind == Kind::Boolean && m_boolean; }
  int32_t integer() const { return m_kind == Kind::Integer ? m_integer : 0; }
  double number() const { return m_kind == Kind::Double ? m_double : 0.0; }
  const std::string& text() const { return m_text; }
  const ValueList& list() const { return m_list; }
  const std::shared_ptr<ScriptCallback>& callback() const { return m_callback; }

  // Functions compare by identity.
  friend bool operator==(const ScriptValue& a, const ScriptValue& b);

 private:
  Kind m_kind = Kind::Undefined;
  bool m_boolean = false;
  int32_t m_integer = 0;
  double m_double = 0.0;
  std::string m_text;
  ValueList m_list;
  std::shared_ptr<ScriptCallback> m_callback;
};

// A readable, JSON-like rendering for diagnostics and test failures.
std::string DescribeValue(const ScriptValue& value);
std::ostream& operator<<(std::ostream& out, const ScriptValue& value);

}  // namespace kelda
