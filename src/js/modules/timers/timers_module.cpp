/*
 * Re-exports four timer functions from the runtime's global object unwrapped, so a script
 * importing them gets the very values the globals held when exports() ran.
 */
#include "js/modules/timers/timers_module.h"

namespace vexa::js::modules {

namespace {

class TimersInstance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    Exports exports;
    exports.has_named = true;
    // The globals of the runtime, read when the module is instantiated.
    for (const char* name : {"setTimeout", "clearTimeout", "setInterval", "clearInterval"}) {
      v8::Local<v8::Value> value;
      // A missing global already reads as undefined; the fallback covers a lookup that throws.
      if (!js.context->Global()->Get(js.context, js.string(name)).ToLocal(&value)) value = v8::Undefined(js.isolate);
      exports.named.emplace_back(name, value);
    }
    return exports;
  }
};

}  // namespace

std::unique_ptr<Instance> TimersModule::new_module_instance(JsLock&, VU&) { return std::make_unique<TimersInstance>(); }

}  // namespace vexa::js::modules
