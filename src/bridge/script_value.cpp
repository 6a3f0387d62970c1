/*
 * Builds ScriptValue objects through static factories, compares them for equality and renders them
 * as readable text. Each factory starts from a default undefined value, sets the kind and fills
 * only the field of that kind, so every other field keeps its default. Equality and DescribeValue
 * both branch on the kind and read only that kind's field. Lists recurse through the same
 * functions item by item.
 */
#include "bridge/script_value.h"

#include <sstream>

namespace kelda {

ScriptValue ScriptValue::Null() {
  ScriptValue v;
  v.m_kind = Kind::Null;
  return v;
}

ScriptValue ScriptValue::Boolean(bool value) {
  ScriptValue v;
  v.m_kind = Kind::Boolean;
  v.m_boolean = value;
  return v;
}

ScriptValue ScriptValue::Integer(int32_t value) {
  ScriptValue v;
  v.m_kind = Kind::Integer;
  v.m_integer = value;
  return v;
}

ScriptValue ScriptValue::Double(double value) {
  ScriptValue v;
  v.m_kind = Kind::Double;
  v.m_double = value;
  return v;
}

ScriptValue ScriptValue::Text(std::string value) {
  ScriptValue v;
  v.m_kind = Kind::Text;
  v.m_text = std::move(value);
  return v;
}

ScriptValue ScriptValue::List(ValueList values) {
  ScriptValue v;
  v.m_kind = Kind::List;
  v.m_list = std::move(values);
  return v;
}

ScriptValue ScriptValue::Function(std::shared_ptr<ScriptCallback> callback) {
  ScriptValue v;
  v.m_kind = Kind::Function;
  v.m_callback = std::move(callback);
  return v;
}

ScriptValue ScriptValue::Other() {
  ScriptValue v;
  v.m_kind = Kind::Other;
  return v;
}

// Values of different kinds never compare equal. Undefined, Null and Other carry no content, so
// two values of the same one of those kinds always compare equal. Lists compare item by item
// through this same operator. Functions compare by shared-pointer identity, not by what they would
// call.
bool operator==(const ScriptValue& a, const ScriptValue& b) {
  if (a.m_kind != b.m_kind) return false;
  switch (a.m_kind) {
    case ScriptValue::Kind::Boolean:
      return a.m_boolean == b.m_boolean;
    case ScriptValue::Kind::Integer:
      return a.m_integer == b.m_integer;
    case ScriptValue::Kind::Double:
      return a.m_double == b.m_double;
    case ScriptValue::Kind::Text:
      return a.m_text == b.m_text;
    case ScriptValue::Kind::List:
      return a.m_list == b.m_list;
    case ScriptValue::Kind::Function:
      return a.m_callback == b.m_callback;
    default:
      return true;
  }
}

// Example: a list of Integer(1), Double(2) and Text("a") renders as [1, 2(double), "a"]. The
// "(double)" tag tells a double apart from an integer of the same value. Text is written between
// quotes without escaping.
std::string DescribeValue(const ScriptValue& value) {
  std::ostringstream out;
  switch (value.kind()) {
    case ScriptValue::Kind::Undefined:
      out << "undefined";
      break;
    case ScriptValue::Kind::Null:
      out << "null";
      break;
    case ScriptValue::Kind::Boolean:
      out << (value.boolean() ? "true" : "false");
      break;
    case ScriptValue::Kind::Integer:
      out << value.integer();
      break;
    case ScriptValue::Kind::Double:
      out << value.number() << "(double)";
      break;
    case ScriptValue::Kind::Text:
      out << '"' << value.text() << '"';
      break;
    case ScriptValue::Kind::List: {
      out << '[';
      // The separator starts empty, so no ", " is written before the first item.
      const char* separator = "";
      for (const ScriptValue& item : value.list()) {
        out << separator << DescribeValue(item);
        separator = ", ";
      }
      out << ']';
      break;
    }
    case ScriptValue::Kind::Function:
      out << "function";
      break;
    case ScriptValue::Kind::Other:
      out << "other";
      break;
  }
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const ScriptValue& value) {
  return out << DescribeValue(value);
}

}  // namespace kelda
