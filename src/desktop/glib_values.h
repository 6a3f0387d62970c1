#pragma once

#include <glib.h>

#include "bridge/script_value.h"

namespace kelda {

// The message form of values crossing between the web process and the window: a tuple whose items are "s",
// "i", "d", "b", or "av" for nested lists. Null travels as an empty maybe ("mv"); values the page's callbacks
// receive as null (dictionaries, functions and the rest) travel as an empty "a{sv}".

// A new floating tuple of `values`.
GVariant* VariantOfValues(const ValueList& values);
GVariant* VariantOfValue(const ScriptValue& value);

// The items of a tuple; no values for null or for anything that is not a tuple.
ValueList ValuesOfVariant(GVariant* tuple);
// Strings, 32-bit integers, doubles and booleans as they are, "av" as a list, an empty maybe as null,
// anything else as "any other value".
ScriptValue ValueOfVariant(GVariant* value);

}  // namespace kelda
