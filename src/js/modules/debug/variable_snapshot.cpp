/*
 * Copies script values into plain-data trees for a debugger: a display text, a type name and, for
 * objects, their enumerable string-keyed members. take() recurses into the members and asks
 * display_text() for the text at each level. The value count is not reset between snapshots, so
 * the limit spans everything one snapshotter takes.
 */
#include "js/modules/debug/variable_snapshot.h"

#include <utility>

namespace vexa::js::modules {

std::string VariableSnapshotter::display_text(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return "undefined";
  if (value->IsNull()) return "null";
  if (value->IsFunction()) return "[Function]";
  // Handled before ToString, which throws for a symbol.
  if (value->IsSymbol()) return m_js.text(value.As<v8::Symbol>()->Description(m_js.isolate));
  // The script's own toString may throw (an object without a prototype): show its class instead.
  v8::TryCatch try_catch(m_js.isolate);
  v8::Local<v8::String> text;
  if (value->ToString(m_js.context).ToLocal(&text)) return m_js.text(text);
  if (try_catch.HasTerminated()) {
    try_catch.ReThrow();
    return {};
  }
  if (value->IsObject()) return "[object " + m_js.text(value.As<v8::Object>()->GetConstructorName()) + "]";
  return {};
}

std::shared_ptr<const debug::ValueSnapshot> VariableSnapshotter::take(v8::Local<v8::Value> value, int depth) {
  auto snapshot = std::make_shared<debug::ValueSnapshot>();
  ++m_values;
  snapshot->text = redacted(display_text(value));
  if (value->IsUndefined()) {
    snapshot->type = "undefined";
  } else if (value->IsNull()) {
    snapshot->type = "null";
  } else if (value->IsFunction()) {
    snapshot->type = "function";
  } else if (value->IsObject()) {
    auto object = value.As<v8::Object>();
    snapshot->type = m_js.text(object->GetConstructorName());
    // The root has depth 0, so with the default max_depth of 5 objects at depths 0 to 4 list
    // members and one at depth 5 does not. This also ends the recursion for an object that
    // contains itself.
    snapshot->expandable = depth < m_limits.max_depth && m_values < m_limits.max_values;
  } else {
    snapshot->type = "string";
  }
  if (!snapshot->expandable) return snapshot;

  auto object = value.As<v8::Object>();
  v8::TryCatch try_catch(m_js.isolate);
  v8::Local<v8::Array> keys;
  if (!object
           ->GetOwnPropertyNames(m_js.context, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                 v8::KeyConversionMode::kConvertToString)
           .ToLocal(&keys)) {
    if (try_catch.HasTerminated()) try_catch.ReThrow();
    return snapshot;
  }
  // The count is tested on each pass because the nested take() calls draw on the same budget, so a
  // list may stop partway.
  for (std::uint32_t index = 0; index < keys->Length() && m_values < m_limits.max_values; ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> member;
    if (!keys->Get(m_js.context, index).ToLocal(&key)) break;
    if (!object->Get(m_js.context, key).ToLocal(&member)) {
      // A throwing getter is shown as undefined; a termination ends the snapshot.
      if (try_catch.HasTerminated()) {
        try_catch.ReThrow();
        break;
      }
      try_catch.Reset();
      member = v8::Undefined(m_js.isolate);
    }
    snapshot->members.emplace_back(redacted(m_js.text(key)), take(member, depth + 1));
  }
  return snapshot;
}

}  // namespace vexa::js::modules
