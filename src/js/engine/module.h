#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::base {
class EventBus;
}

namespace vexa::js {

struct VuState;
struct InitEnvironment;

// What a script sees of a module instance: a default export, named exports, or both.
struct Exports {
  // Empty when the module has no default export.
  v8::Local<v8::Value> default_export;
  std::vector<std::pair<std::string, v8::Local<v8::Value>>> named;
  // Whether the module gave named exports at all (an empty list still counts).
  bool has_named = false;
};

// The event buses a module instance may subscribe to. Neither is null in a VU made from a bundle.
struct Events {
  // The run's process-wide bus: Init, TestStart, TestEnd, Exit.
  base::EventBus* global = nullptr;
  // This VU's own bus: IterStart and IterEnd of each of its iterations.
  base::EventBus* local = nullptr;
};

// What a module instance receives of its VU.
class VU {
 public:
  virtual ~VU() = default;
  // The VU's cancellation context: its init context, or the current iteration's.
  virtual const base::Context& context() const = 0;
  // True during the init stage, when the VU has no per-iteration state yet.
  virtual bool in_init_stage() const = 0;
  // The VU's state record; null during the init stage.
  virtual VuState* state() const = 0;
  // What init code may use; null once the init stage is over.
  virtual const InitEnvironment* init_environment() const = 0;
  // In the init stage and after it. A subscriber must call each event's done, or the run or the VU
  // waits for it (bounded) before going on.
  virtual const Events& events() const = 0;
  // Unwinds the running script at once; the stage it runs in ends with `reason` as its error.
  virtual void interrupt(JsLock& js, base::Error reason) = 0;
};

// One VU's instance of a module, bound to that VU's runtime.
class Instance {
 public:
  virtual ~Instance() = default;
  virtual Exports exports(JsLock& js) = 0;
};

// A module the system provides ("vexa/http", "vexa/x/..."): one process-wide root, one instance per VU.
class Module {
 public:
  virtual ~Module() = default;
  virtual std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) = 0;
};

}  // namespace vexa::js
