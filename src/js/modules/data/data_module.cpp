#include "js/modules/data/data_module.h"

#include <string>
#include <utility>
#include <vector>

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"

namespace vexa::js::modules {

namespace {

constexpr std::string_view k_empty_name = "empty name provided to SharedArray's constructor";

// The elements of the array the script's function returned, each as the engine's JSON text.
base::Result<std::vector<std::string>> json_elements(JsLock& js, v8::Local<v8::Function> make) {
  v8::Local<v8::Value> made;
  if (!make->Call(js.context, v8::Undefined(js.isolate), 0, nullptr).ToLocal(&made)) {
    return base::fail(exception_pending());
  }
  if (!made->IsArray()) return base::fail("only arrays can be made into SharedArray");
  v8::Local<v8::Array> array = made.As<v8::Array>();
  std::vector<std::string> elements;
  elements.reserve(array->Length());
  for (std::uint32_t index = 0; index < array->Length(); ++index) {
    v8::Local<v8::Value> element;
    v8::Local<v8::String> text;
    if (!array->Get(js.context, index).ToLocal(&element) || !v8::JSON::Stringify(js.context, element).ToLocal(&text)) {
      return base::fail(exception_pending());
    }
    // undefined, a function, a symbol or a toJSON giving undefined has no JSON text of its own
    // (the engine gives "undefined"); as in an array's JSON it is stored as null, so reading it back
    // gives null instead of a parse error.
    std::string json = js.text(text);
    elements.push_back(json == "undefined" ? std::string("null") : std::move(json));
  }
  return elements;
}

class DataInstance final : public Instance {
 public:
  DataInstance(VU& vu, std::shared_ptr<SharedArrayStore> store) : m_vu(vu), m_store(std::move(store)) {}

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&DataInstance::construct>("SharedArray", this, {.length = 2, .construct = Construct::allow});
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }

 private:
  base::Result<v8::Local<v8::Value>> construct(JsLock& js, const Arguments& arguments) {
    if (m_vu.state() != nullptr) {
      return base::fail(InitContextError("new SharedArray must be called in the init context"));
    }
    // A missing name is the text "undefined", as any other value's text form.
    v8::Local<v8::String> name_text;
    if (!arguments.at(0)->ToString(js.context).ToLocal(&name_text)) return base::fail(exception_pending());
    const std::string name = js.text(name_text);
    if (name.empty()) return base::fail(std::string(k_empty_name));
    v8::Local<v8::Value> make = arguments.at(1);
    if (is_async_function(js, make)) {
      return base::fail("SharedArray constructor does not support async functions as second argument");
    }
    if (!make->IsFunction()) {
      return base::fail("a function is expected as the second argument of SharedArray's constructor");
    }
    auto array = m_store->get_or_fill(name, [&] { return json_elements(js, make.As<v8::Function>()); });
    if (!array) return base::fail(std::move(array).error());
    // An object returned from a constructor replaces `this`.
    return (*array)->new_object(js);
  }

  VU& m_vu;
  std::shared_ptr<SharedArrayStore> m_store;
};

}  // namespace

std::unique_ptr<Instance> DataModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<DataInstance>(vu, m_store);
}

base::Result<v8::Local<v8::Value>> new_shared_array_from(JsLock& js, SharedArrayStore& store, std::string_view name,
                                                         const RecordReader& read_record) {
  if (name.empty()) return base::fail(std::string(k_empty_name));
  auto array = store.get_or_fill(name, [&]() -> base::Result<std::vector<std::string>> {
    std::vector<std::string> elements;
    while (true) {
      auto record = read_record();
      if (!record) return base::fail(base::format_message("failed to read record; reason: %w", record.error()));
      if (!*record) return elements;
      try {
        // Strict: a text that is not UTF-8 fails here instead of being stored altered.
        elements.push_back((*record)->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
      } catch (const nlohmann::json::exception& error) {
        return base::fail(base::format_message("failed to marshal record; reason: %s", error.what()));
      }
    }
  });
  if (!array) return base::fail(std::move(array).error());
  return (*array)->new_object(js);
}

}  // namespace vexa::js::modules
