/*
 * Converts script values to GVariants and back, recursively: lists become "av", missing values an
 * empty maybe, and argument lists tuples. A value made by VariantOfValue reads back as the same
 * kind, except Undefined, which comes back as Null, and kinds with no case, which go out as an
 * empty "a{sv}" and come back as Other.
 */
#include "desktop/glib_values.h"

namespace kelda {

namespace {

// The items of a tuple or of an "av" array, each converted.
ValueList ChildValues(GVariant* container) {
  ValueList values;
  // For a tuple the children are the values themselves; for "av" each child is a "v" box, which
  // ValueOfVariant unwraps.
  const gsize count = g_variant_n_children(container);
  values.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GVariant* item = g_variant_get_child_value(container, i);
    values.push_back(ValueOfVariant(item));
    g_variant_unref(item);
  }
  return values;
}

}  // namespace

GVariant* VariantOfValue(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Text:
      return g_variant_new_string(value.text().c_str());
    case ScriptValue::Kind::Integer:
      return g_variant_new_int32(value.integer());
    case ScriptValue::Kind::Double:
      return g_variant_new_double(value.number());
    case ScriptValue::Kind::Boolean:
      return g_variant_new_boolean(value.boolean());
    case ScriptValue::Kind::List: {
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("av"));
      // The "v" format takes the new child's floating reference, so nothing is left to unref here.
      for (const ScriptValue& item : value.list()) g_variant_builder_add(&items, "v", VariantOfValue(item));
      return g_variant_builder_end(&items);
    }
    case ScriptValue::Kind::Undefined:
    case ScriptValue::Kind::Null:
      return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr);
    default:
      return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }
}

GVariant* VariantOfValues(const ValueList& values) {
  GVariantBuilder tuple;
  g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
  for (const ScriptValue& value : values) g_variant_builder_add_value(&tuple, VariantOfValue(value));
  return g_variant_builder_end(&tuple);
}

ScriptValue ValueOfVariant(GVariant* value) {
  // A null pointer reads as Null, and so does a maybe holding nothing below; any type not tested
  // here, such as int64 or a dictionary, reads as Other.
  if (!value) return ScriptValue::Null();
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return ScriptValue::Text(g_variant_get_string(value, nullptr));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
    return ScriptValue::Integer(g_variant_get_int32(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
    return ScriptValue::Double(g_variant_get_double(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return ScriptValue::Boolean(g_variant_get_boolean(value) != FALSE);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    ScriptValue result = ValueOfVariant(inner);
    g_variant_unref(inner);
    return result;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) return ScriptValue::List(ChildValues(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_MAYBE)) {
    GVariant* inner = g_variant_get_maybe(value);
    if (!inner) return ScriptValue::Null();
    ScriptValue result = ValueOfVariant(inner);
    g_variant_unref(inner);
    return result;
  }
  return ScriptValue::Other();
}

ValueList ValuesOfVariant(GVariant* tuple) {
  // A null pointer or anything but a tuple gives an empty list.
  if (!tuple || !g_variant_is_of_type(tuple, G_VARIANT_TYPE_TUPLE)) return {};
  return ChildValues(tuple);
}

}  // namespace kelda
