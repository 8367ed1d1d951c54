/*
 * Makes script objects whose named properties are a VU's current tags or metadata rather than
 * stored fields. The engine routes each string-keyed access to a callback, which finds its target
 * through begin_access() and then reads or changes the set inside the state's modify(). No copy is
 * kept on the object, so several objects over one VU see the same entries. The target record is
 * tied to the script object's lifetime because the callbacks reach it by raw pointer.
 */
#include "js/modules/execution/live_tags_object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "js/engine/binding_errors.h"
#include "js/engine/binding_registry.h"
#include "js/engine/module_helpers.h"
#include "js/run/vu_state.h"

namespace vexa::js::modules {
namespace {

struct LiveTagsTarget {
  VU* vu;
  LiveTagsPart part;
};

// What a property callback works on: the entered context, the object's target and the VU's
// state. `state` is null (and the init-context error thrown) when the VU has none.
struct LiveAccess {
  JsLock js;
  LiveTagsTarget& target;
  VuState* state;
};

// Shared first step of the callbacks. When it returns a null state an error is already pending, so
// the caller must return at once without touching the result.
template <typename Info>
LiveAccess begin_access(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  JsLock js{isolate, isolate->GetCurrentContext()};
  auto& target = *static_cast<LiveTagsTarget*>(info.Data().template As<v8::External>()->Value());
  VuState* state = target.vu->state();
  if (state == nullptr) throw_error(js, base::Error("getting VU information in the init context is not supported"));
  return LiveAccess{js, target, state};
}

std::optional<std::string> read_value(VuState& state, LiveTagsPart part, const std::string& key) {
  std::optional<std::string> found;
  state.tags.modify([&](metrics::TagsAndMeta& current) {
    if (part == LiveTagsPart::tags) {
      // Copied into an owned string, because the value may not outlast modify() once another
      // writer changes the set.
      if (auto value = current.tags.get(key)) found = std::string(*value);
    } else if (current.metadata) {
      auto at = current.metadata->find(key);
      if (at != current.metadata->end()) found = at->second;
    }
  });
  return found;
}

void get_property(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info) {
  if (!name->IsString()) return;
  auto [js, target, state] = begin_access(info);
  if (state == nullptr) return;
  // With no such key the return value stays unset, and the engine goes on to the ordinary lookup,
  // so inherited names such as toString still resolve.
  if (auto value = read_value(*state, target.part, js.text(name))) info.GetReturnValue().Set(js.string(*value));
}

void set_property(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
                  const v8::PropertyCallbackInfo<v8::Value>& info) {
  if (!name->IsString()) return;
  auto [js, target, state] = begin_access(info);
  if (state == nullptr) return;
  const std::string key = js.text(name);
  const CustomValueKind kind = target.part == LiveTagsPart::tags ? CustomValueKind::tag : CustomValueKind::metadata;
  // Converted before modify() is entered, so a rejected value throws a type error and leaves the
  // set as it was.
  auto text = custom_value_text(js, key, value, kind);
  if (!text) {
    throw_type_error(js, text.error().message());
    return;
  }
  state->tags.modify([&](metrics::TagsAndMeta& current) {
    if (target.part == LiveTagsPart::tags) {
      current.set_tag(key, *text);
    } else {
      current.set_metadata(key, *text);
    }
  });
  // Setting a result tells the engine the write was handled; otherwise it would also store an
  // ordinary property on the object.
  info.GetReturnValue().Set(value);
}

void query_property(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Integer>& info) {
  if (!name->IsString()) return;
  auto [js, target, state] = begin_access(info);
  if (state == nullptr) return;
  // Answers `in` and similar checks. None means present with no restrictions: writable, enumerable
  // and deletable.
  if (read_value(*state, target.part, js.text(name))) info.GetReturnValue().Set(v8::None);
}

void delete_property(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Boolean>& info) {
  if (!name->IsString()) return;
  auto [js, target, state] = begin_access(info);
  if (state == nullptr) return;
  const std::string key = js.text(name);
  state->tags.modify([&](metrics::TagsAndMeta& current) {
    if (target.part == LiveTagsPart::tags) {
      current.delete_tag(key);
    } else {
      current.delete_metadata(key);
    }
  });
  // True also for a key that was not there, as with a plain script `delete`.
  info.GetReturnValue().Set(true);
}

void list_properties(const v8::PropertyCallbackInfo<v8::Array>& info) {
  auto [js, target, state] = begin_access(info);
  if (state == nullptr) return;
  // Keys are gathered first and turned into script strings after modify() returns, so the engine
  // does not allocate inside it.
  std::vector<std::string> keys;
  state->tags.modify([&](metrics::TagsAndMeta& current) {
    if (target.part == LiveTagsPart::tags) {
      for (const auto& [key, value] : current.tags) keys.emplace_back(key);
    } else if (current.metadata) {
      for (const auto& [key, value] : *current.metadata) keys.push_back(key);
    }
  });
  std::vector<v8::Local<v8::Value>> names;
  names.reserve(keys.size());
  for (const auto& key : keys) names.push_back(js.string(key));
  info.GetReturnValue().Set(v8::Array::New(js.isolate, names.data(), names.size()));
}

}  // namespace

v8::MaybeLocal<v8::Object> new_live_tags_object(JsLock& js, VU& vu, LiveTagsPart part) {
  auto target = std::make_shared<LiveTagsTarget>(LiveTagsTarget{&vu, part});
  // Built per object, since the handler's data carries this object's own target.
  v8::Local<v8::ObjectTemplate> object_template = v8::ObjectTemplate::New(js.isolate);
  object_template->SetHandler(v8::NamedPropertyHandlerConfiguration(
      &get_property, &set_property, &query_property, &delete_property, &list_properties,
      v8::External::New(js.isolate, target.get()), v8::PropertyHandlerFlags::kOnlyInterceptStrings));
  v8::Local<v8::Object> object;
  if (!object_template->NewInstance(js.context).ToLocal(&object)) return {};
  // The object keeps its target until it is collected or the isolate's bindings end.
  IsolateBindings::of(js.isolate).hold(object, std::make_unique<HeldShared<LiveTagsTarget>>(std::move(target)));
  return object;
}

}  // namespace vexa::js::modules
