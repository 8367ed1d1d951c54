#include "js/modules/streams/streams_module.h"

#include <string_view>

#include "js/engine/binding.h"
#include "js/modules/streams/streams_library.h"

namespace vexa::js::modules {

namespace {

constexpr std::string_view k_exported_classes[] = {"ReadableStream", "CountQueuingStrategy",
                                                   "ReadableStreamDefaultReader"};

class StreamsInstance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    // The library fails to load only while the runtime is being terminated; the names then stay
    // undefined and the termination goes on.
    auto library = streams_library(js);
    ExportsBuilder builder(js);
    for (std::string_view name : k_exported_classes) {
      v8::Local<v8::Value> value;
      if (!library || !(*library)->Get(js.context, js.internalized_string(name)).ToLocal(&value)) {
        value = v8::Undefined(js.isolate);
      }
      builder.value(name, value);
    }
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }
};

}  // namespace

std::unique_ptr<Instance> StreamsModule::new_module_instance(JsLock&, VU&) {
  return std::make_unique<StreamsInstance>();
}

}  // namespace vexa::js::modules
