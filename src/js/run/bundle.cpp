/*
 * Turns a main script into initialised runtimes. Creating a bundle runs the script's init stage
 * once as VU 0, then locks the module resolver, limits file reads to the cache and records the
 * exported functions and options. Later instances repeat the same init stage in a runtime of their
 * own, then get the bundle's current options written into their exported object. Both paths share
 * one routine that sets the context, events, random source and globals before the main module
 * runs, because top-level code may use them at once.
 */
#include "js/run/bundle.h"

#include "base/json.h"
#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/console.h"
#include "js/engine/fiber_loop_waiter.h"
#include "js/engine/script_errors.h"
#include "js/engine/vu_fiber.h"
#include "loader/cache_on_read_fs.h"
#include "loader/init_file.h"
#include "loader/url.h"

namespace vexa::js {

namespace {

// A script exception leaving the init stage: exit code 107 and the script-error reason.
base::Error script_exception(base::Error error) {
  // The "if none" calls keep an exit code or abort reason the error already carries, so a more
  // specific cause from deeper down wins.
  return std::move(error)
      .with_exit_code_if_none(base::ExitCode::script_error)
      .with_abort_reason_if_none(base::AbortReason::script_error)
      .with_hint("script exception");
}

void set_global(JsLock& js, std::string_view name, v8::Local<v8::Value> value) {
  // A throwing set and a refused one both come out as false here, and either is treated as a host
  // failure rather than a script error.
  if (!js.context->Global()->Set(js.context, js.string(name), value).FromMaybe(false)) {
    throw std::logic_error(base::format_message("failed to set '%s' global object", name));
  }
}

v8::Local<v8::Object> environment_object(JsLock& js, const std::map<std::string, std::string>& environment) {
  // The object is new for each runtime, so a script that changes `__ENV` changes only what its own
  // VU sees.
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  for (const auto& [name, value] : environment)
    (void)object->Set(js.context, js.string(name), js.string(value)).IsJust();
  return object;
}

// `global` in the extended mode: an accessor whose setter replaces what its getter returns.
void install_global_alias(JsLock& js) {
  auto getter = [](v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    v8::Local<v8::Value> replaced;
    // The replacement sits on the global object under a private symbol, which scripts can't list
    // or read. `ForApi` finds symbols by name, so getter and setter reach the same slot only while
    // both use the same text.
    v8::Local<v8::Private> key =
        v8::Private::ForApi(info.GetIsolate(), v8::String::NewFromUtf8Literal(info.GetIsolate(), "vexa.global"));
    // A slot never written reads as undefined, so after `global = undefined` the getter returns
    // the real global object again.
    if (context->Global()->GetPrivate(context, key).ToLocal(&replaced) && !replaced->IsUndefined()) {
      info.GetReturnValue().Set(replaced);
      return;
    }
    info.GetReturnValue().Set(context->Global());
  };
  auto setter = [](v8::Local<v8::Name>, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    v8::Local<v8::Private> key =
        v8::Private::ForApi(info.GetIsolate(), v8::String::NewFromUtf8Literal(info.GetIsolate(), "vexa.global"));
    (void)context->Global()->SetPrivate(context, key, value).IsJust();
  };
  (void)js.context->Global()->SetAccessor(js.context, js.string("global"), getter, setter).IsJust();
}

// `module` and `exports` outside CommonJS: both directions explain the mix-up.
void install_module_traps(JsLock& js) {
  for (const char* name : {"module", "exports"}) {
    // V8 takes this callback as a plain function pointer, so the lambda can't capture `name`; it
    // arrives through the function's data value instead.
    auto trap = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
      JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
      throw_error(js, base::Error(base::format_message(
                          "you are trying to access identifier %q, this likely is due to mixing ECMAScript Modules "
                          "(ESM) and CommonJS syntax. This isn't supported in the JavaScript standard, please use "
                          "only one or the other",
                          js.text(info.Data()))));
    };
    v8::Local<v8::Function> getter;
    v8::Local<v8::Function> setter;
    if (!v8::Function::New(js.context, trap, js.string(name)).ToLocal(&getter) ||
        !v8::Function::New(js.context, trap, js.string(name)).ToLocal(&setter)) {
      throw std::logic_error(base::format_message("failed to set '%s' global object", name));
    }
    // Reading and assigning run the same trap, so `module.exports = x` and `exports = x` both
    // throw. `DontEnum` keeps the two names out of loops over the global object.
    js.context->Global()->SetAccessorProperty(js.string(name), getter, setter, v8::DontEnum);
  }
}

// The module `open` reads relative names from: the one whose top-level code the innermost
// `require` runs, or else the outermost script (the main module).
base::Result<std::string> calling_module_url(JsLock& js) {
  if (ModuleSystem* modules = ModuleSystem::from(js.context)) {
    // Three outcomes: an error is returned as it is, a non-empty URL is the answer, and an empty
    // one means no `require` is running, so the stack decides.
    auto required = modules->currently_required_module(js);
    if (!required || !required->empty()) return required;
  }
  v8::Local<v8::StackTrace> stack = v8::StackTrace::CurrentStackTrace(js.isolate, 1000);
  // Frame 0 is the innermost, so the walk starts at the last index to meet the outermost script
  // first. Frames without a script name, which read as empty or as the text "undefined", are
  // passed over.
  for (int index = stack->GetFrameCount() - 1; index >= 0; --index) {
    std::string url = js.text(stack->GetFrame(js.isolate, index)->GetScriptName());
    if (!url.empty() && url != "undefined") return url;
  }
  // Finding no named frame is a success with an empty URL, not an error; the caller hands it on
  // together with the working directory.
  return {};
}

// Both pointers are borrowed: the settings belong to the bundle and the VU to the instance's
// runtime, so the bundle must outlive the instances made from it.
struct OpenContext {
  const BundleSettings* settings;
  RuntimeVU* vu;
};

void install_open(JsLock& js, OpenContext* open_context) {
  auto open = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
    auto* context = static_cast<OpenContext*>(info.Data().As<v8::External>()->Value());
    // The function stays on the global object after the init stage, so the stage is checked on
    // each call and not at installation.
    if (!context->vu->in_init_stage()) return throw_error(js, base::Error(init_stage_only_message("open")));
    const std::string path = info.Length() > 0 ? js.text(info[0]) : std::string();
    // `open(undefined)` would convert to the text "undefined" and look like a file name, so it
    // needs its own test. With no arguments the path is already empty.
    if (path.empty() || info[0]->IsUndefined()) {
      return throw_error(js, base::Error("open() can't be used with an empty filename"));
    }
    auto working_directory = loader::parse_url(context->settings->working_directory_url);
    if (!working_directory) return throw_error(js, working_directory.error());
    // The calling module is looked up on every call, since the same global function serves all
    // modules and each one reads relative to its own directory.
    auto module_url = calling_module_url(js);
    if (!module_url) return throw_error(js, module_url.error());
    auto base_directory = loader::module_directory(*module_url, *working_directory);
    if (!base_directory) return throw_error(js, base_directory.error());
    auto file_system = context->settings->file_systems.find("file");
    if (file_system == context->settings->file_systems.end())
      return throw_error(js, base::Error("no local file system"));
    auto data = loader::read_init_file(*file_system->second, *base_directory, path);
    if (!data) return throw_error(js, data.error());
    // Only the exact mode "b" gives an ArrayBuffer. A missing or different second argument gives a
    // string.
    if (info.Length() > 1 && js.text(info[1]) == "b") {
      auto buffer = v8::ArrayBuffer::New(js.isolate, data->size());
      // The bytes are copied into memory the buffer owns, so a script writing to it doesn't change
      // the data that was read.
      std::copy(data->begin(), data->end(), static_cast<char*>(buffer->GetBackingStore()->Data()));
      info.GetReturnValue().Set(buffer);
      return;
    }
    info.GetReturnValue().Set(js.string(*data));
  };
  v8::Local<v8::Function> function;
  if (!v8::Function::New(js.context, open, v8::External::New(js.isolate, open_context)).ToLocal(&function)) {
    throw std::logic_error("failed to set 'open' global object");
  }
  set_global(js, "open", function);
}

// The globals modules make: one instance per runtime, kept by the bundle instance, whose default
// export becomes the global of the entry's name.
base::Status install_module_globals(JsLock& js, const std::map<std::string, std::shared_ptr<Module>>& globals,
                                    RuntimeVU& vu, std::vector<std::unique_ptr<Instance>>& instances) {
  for (const auto& [name, module] : globals) {
    // Making an instance or its exports may throw into V8. Catching it here turns the exception
    // into an error that names the global, and a new scope for each entry keeps failures apart.
    v8::TryCatch try_catch(js.isolate);
    // The instance is stored before its exports are asked for, so even after a failure it is owned
    // by the bundle instance, whose destructor ends it under the runtime's lock.
    instances.push_back(module->new_module_instance(js, vu));
    Exports exports = instances.back()->exports(js);
    base::Status installed;
    // Pending exceptions are checked first, because after one the returned exports can't be relied
    // on. Termination is tested separately since it has no useful exception text.
    if (try_catch.HasCaught() || try_catch.HasTerminated()) {
      installed = base::fail(try_catch.HasTerminated() ? base::Error("the script was terminated")
                                                       : base::Error(js.text(try_catch.Exception())));
    } else if (exports.default_export.IsEmpty()) {
      installed = base::fail("the module has no default export");
    } else if (!js.context->Global()->Set(js.context, js.string(name), exports.default_export).FromMaybe(false)) {
      installed = base::fail("the global object refused it");
    }
    if (!installed) {
      return base::fail(base::format_message("unable to set %s object globally; reason: %w", name, installed.error()));
    }
  }
  return {};
}

// The JSON line (trimmed) that holds a key, to show where options failed to decode.
std::string line_of_key(const std::string& indented_json, std::string_view message) {
  // Takes the first quoted word of the message as the key. For a message naming "vus" it searches
  // the JSON for `"vus":`, the form a key has in the stringified text. No quote or no match gives
  // an empty string.
  auto quote = message.find('"');
  if (quote == std::string_view::npos) return {};
  auto end = message.find('"', quote + 1);
  const std::string key = "\"" + std::string(message.substr(quote + 1, end - quote - 1)) + "\":";
  auto at = indented_json.find(key);
  if (at == std::string::npos) return {};
  auto line_start = indented_json.rfind('\n', at);
  auto line_end = indented_json.find('\n', at);
  // In `{\n  "vus": "x"\n}` the key is at 4 and the newlines around it at 1 and 14, so 12
  // characters are taken from position 2, and trimming leaves `"vus": "x"`. A missing newline
  // stands for the start or end of the text.
  std::string line = indented_json.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                          (line_end == std::string::npos ? indented_json.size() : line_end) -
                                              (line_start == std::string::npos ? 0 : line_start + 1));
  auto first = line.find_first_not_of(' ');
  return first == std::string::npos ? line : line.substr(first);
}

}  // namespace

// The waiter and timer service are handed to the runtime, so they must be built before it and
// destroyed after it. The member order in the class ensures both.
BundleInstance::BundleInstance(ModuleResolver& resolver, std::string main_url)
    : m_waiter(std::make_unique<BlockingLoopWaiter>()),
      m_timer_service(std::make_unique<ThreadTimerService>()),
      m_runtime(std::make_unique<Runtime>(resolver, *m_waiter, m_timer_service.get())),
      m_main_url(std::move(main_url)) {}

// Must be called on a VU fiber, since the timers use the I/O context of the fiber found through
// `js`.
BundleInstance::BundleInstance(JsLock& js, ModuleResolver& resolver, std::string main_url)
    : m_waiter(std::make_unique<FiberLoopWaiter>()),
      m_timer_service(std::make_unique<AsioTimerService>(VuFiber::of(js).io_context())),
      m_runtime(std::make_unique<Runtime>(js, resolver, *m_waiter, m_timer_service.get())),
      m_main_url(std::move(main_url)) {}

// Left to member destruction, these instances would also go before the runtime, but without its
// lock being held. With none to end, the runtime isn't entered at all.
BundleInstance::~BundleInstance() {
  if (m_global_instances.empty()) return;
  m_runtime->with([&](JsLock&) { m_global_instances.clear(); });
}

v8::Local<v8::Value> BundleInstance::exported(JsLock& js, std::string_view name) {
  // Only a successful lookup is kept. After a failure the handle stays empty and the next call
  // tries again.
  if (m_namespace.IsEmpty()) {
    auto namespace_object = m_runtime->modules().namespace_of(js, m_main_url);
    if (!namespace_object) return v8::Undefined(js.isolate);
    m_namespace.Reset(js.isolate, *namespace_object);
  }
  // One key is cached, so asking for another name replaces it. The empty check covers the first
  // call, when no key has been made yet.
  if (m_export_key.IsEmpty() || name != m_export_name) {
    m_export_name = name;
    m_export_key.Reset(js.isolate, js.internalized_string(name));
  }
  v8::Local<v8::Value> value;
  if (!m_namespace.Get(js.isolate)->Get(js.context, m_export_key.Get(js.isolate)).ToLocal(&value)) {
    return v8::Undefined(js.isolate);
  }
  return value;
}

v8::Local<v8::Function> BundleInstance::callable_export(JsLock& js, std::string_view name) {
  v8::Local<v8::Value> value = exported(js, name);
  return value->IsFunction() ? value.As<v8::Function>() : v8::Local<v8::Function>();
}

// Takes ownership of an instance whose main module hasn't run yet and gives it back only if the
// init stage succeeds; on any error it is destroyed here.
base::Result<std::unique_ptr<BundleInstance>> Bundle::initialized_instance(std::unique_ptr<BundleInstance> instance,
                                                                           const base::Context& context,
                                                                           std::uint64_t vu_id) const {
  Runtime& runtime = instance->runtime();
  runtime.vu().set_context(context);
  runtime.vu().set_init_environment(&m_init_environment);
  // Modules may subscribe as soon as they are imported, in the init stage.
  instance->m_local_events = std::make_unique<base::EventBus>(*m_settings.logger);
  runtime.vu().set_events(Events{&global_events(), instance->m_local_events.get()});
  auto random = new_rand_source();
  if (!random) return base::fail(random.error());
  instance->m_random = std::make_unique<RandSource>(*random);
  // `open` may be called later too (to say it is init-only), so what it reads lives with the instance.
  auto open_context = std::make_shared<OpenContext>(OpenContext{&m_settings, &runtime.vu()});
  // Kept as a `shared_ptr<void>` because the type is private to this file; the pointer still
  // remembers how to delete it. V8 holds only the raw address, which doesn't keep it alive.
  instance->m_open_context = open_context;

  base::Status status = runtime.with([&](JsLock& js) -> base::Status {
    // Everything from here to the traps comes before the main module, whose top-level code may
    // already call `Math.random`, read `__ENV` or use `open`.
    if (auto installed = install_math_random(js, *instance->m_random); !installed) return installed;
    set_global(js, "__ENV", environment_object(js, m_settings.environment));
    // A script number is a double, so VU ids are exact up to 2^53.
    set_global(js, "__VU", v8::Number::New(js.isolate, static_cast<double>(vu_id)));
    install_console(js, m_console_logger != nullptr ? *m_console_logger : *m_settings.logger);
    VEXA_TRY(install_module_globals(js, m_settings.globals, runtime.vu(), instance->m_global_instances));
    if (m_settings.compatibility_mode == config::CompatibilityMode::extended) install_global_alias(js);
    install_open(js, open_context.get());
    install_module_traps(js);

    // Stopping the run while the init stage runs interrupts the script.
    v8::Isolate* isolate = js.isolate;
    LoopWaiter* waiter = instance->m_waiter.get();
    // Both calls are needed: termination stops running script, while the interrupt wakes an event
    // loop that is waiting with no script on the stack.
    auto watcher = context.on_done([isolate, waiter] {
      isolate->TerminateExecution();
      waiter->interrupt();
    });
    v8::Local<v8::Promise> evaluation;
    // The callback's status says only whether the main module could be started. Its outcome is in
    // the promise, which is carried out through `evaluation` and judged after the loop returns.
    base::Status ran = runtime.event_loop().start(js, [&](JsLock& inner) -> base::Status {
      auto promise = runtime.modules().run_main(inner, m_settings.main_url);
      if (!promise) return base::fail(promise.error());
      evaluation = *promise;
      return {};
    });
    // The callback holds raw pointers to the isolate and waiter, so it must not stay registered on
    // a context that may outlive them.
    context.remove_on_done(watcher);
    // The termination is cancelled so that the isolate can run script again. A finished context
    // then decides the result, whatever the script itself reported.
    if (isolate->IsExecutionTerminating() || context.is_done()) {
      isolate->CancelTerminateExecution();
      if (context.is_done()) return base::fail(*context.cause());
    }
    // A reason left by whoever interrupted the script goes before `ran`, which would tell only
    // that the run broke off.
    if (auto reason = runtime.vu().take_interrupt_reason()) return base::fail(std::move(*reason));
    if (!ran) return ran;
    // The loop has ended, so nothing is left to settle the promise, as with a top-level await on a
    // promise that never resolves.
    if (evaluation.IsEmpty() || evaluation->State() == v8::Promise::kPending) {
      return base::fail("initializing the main module hasn't finished, this is a bug in vexa please report it");
    }
    // A throw in the main module's top-level code ends here. The rejection holds only the thrown
    // value, so an empty message is passed along with it.
    if (evaluation->State() == v8::Promise::kRejected) {
      return base::fail(script_exception_from(js, evaluation->Result(), v8::Local<v8::Message>(),
                                              m_settings.resolver->source_maps()));
    }
    return {};
  });
  // Done on success and failure alike. From here on `open` refuses to read.
  runtime.vu().set_in_init_stage(false);
  if (!status) {
    base::Error error = status.error();
    // A stack trace marks an error thrown by script. Errors without one come from the host and
    // keep their own exit code and reason.
    if (!error.stack_trace().empty()) error = script_exception(std::move(error));
    return base::fail(std::move(error));
  }
  // A fresh random source for what runs after the init stage.
  auto fresh = new_rand_source();
  // The value is overwritten in place, so the source given to `Math.random` earlier stays at the
  // same address. If no new source can be made, the first one stays in use.
  if (fresh) *instance->m_random = *fresh;
  return instance;
}

// Needs an instance that has finished its init stage. It stores plain C++ values in the bundle, so
// the results outlive that instance and its isolate.
base::Status Bundle::collect_exports(BundleInstance& instance) {
  return instance.runtime().with([&](JsLock& js) -> base::Status {
    auto namespace_object = instance.runtime().modules().namespace_of(js, m_settings.main_url);
    if (!namespace_object) return base::fail(namespace_object.error());
    v8::Local<v8::Array> names;
    if (!(*namespace_object)->GetOwnPropertyNames(js.context).ToLocal(&names)) return base::fail("no exports");
    for (std::uint32_t index = 0; index < names->Length(); ++index) {
      v8::Local<v8::Value> name_value;
      v8::Local<v8::Value> value;
      if (!names->Get(js.context, index).ToLocal(&name_value) ||
          !(*namespace_object)->Get(js.context, name_value).ToLocal(&value)) {
        // An export that can't be read is passed over and doesn't fail the whole script.
        continue;
      }
      const std::string name = js.text(name_value);
      if (name == "options") {
        if (value->IsUndefined()) continue;
        v8::Local<v8::String> indented;
        v8::TryCatch try_catch(js.isolate);
        // Options pass through JSON text, so members JSON can't express, such as functions, are
        // dropped, while a cycle throws and is reported. The indentation puts each key on its own
        // line for the error message below.
        if (!v8::JSON::Stringify(js.context, value, js.string("  ")).ToLocal(&indented)) {
          return base::fail(base::format_message(
              "error parsing script options: %s",
              try_catch.HasCaught() ? js.text(try_catch.Exception()) : std::string("not writable as JSON")));
        }
        const std::string text = js.text(indented);
        auto json = base::parse_json(text);
        if (!json) return base::fail(base::format_message("error parsing script options: %w", json.error()));
        config::Options options;
        // The strict pass refuses unknown keys. If it fails, a lenient pass into a fresh object
        // tells the cases apart: success means only unknown keys were wrong, which earns a
        // warning, and failure means a bad value, which ends the run. The fresh object keeps
        // half-read strict results out.
        auto strict = config::read_options_json(options, *json, config::UnknownKeys::refuse);
        if (!strict) {
          config::Options lenient;
          if (auto read = config::read_options_json(lenient, *json, config::UnknownKeys::ignore); read) {
            m_settings.logger->warning("There were unknown fields in the options exported in the script",
                                       {{"error", strict.error().message()}});
            options = lenient;
          } else {
            return base::fail(
                base::Error(base::format_message("parsing options from script got error while parsing %q: %w",
                                                 line_of_key(text, read.error().message()), read.error()))
                    .with_exit_code_if_none(base::ExitCode::bad_config)
                    .with_abort_reason_if_none(base::AbortReason::script_error));
          }
        }
        m_options = options;
        continue;
      }
      if (value->IsFunction()) {
        // Any exported function counts, `default` and `setup` included. Other values are ignored
        // unless they carry one of the two names that must be functions.
        m_callable_exports.insert(name);
      } else if (name == "setup" || name == "teardown") {
        return base::fail(base::format_message("exported '%s' must be a function", name));
      }
    }
    if (m_callable_exports.empty()) return base::fail("no exported functions in script");
    return {};
  });
}

base::Result<std::unique_ptr<Bundle>> Bundle::create(BundleSettings settings) {
  if (settings.logger == nullptr || !settings.resolver)
    throw std::logic_error("a bundle needs a logger and a resolver");
  // The constructor is private, so `make_unique` can't reach it. The bundle must stay at one
  // address because its init environment points to its own file systems.
  std::unique_ptr<Bundle> bundle(new Bundle(std::move(settings)));
  // VU 0 runs under a background context, so no end of a run interrupts it.
  auto first = bundle->initialized_instance(
      std::make_unique<BundleInstance>(*bundle->m_settings.resolver, bundle->m_settings.main_url),
      base::Context::background(), 0);
  if (!first) return base::fail(first.error());
  // Locking and the cached-only switch must follow the first initialisation, which still has to
  // load modules and read files for the first time.
  bundle->m_settings.resolver->lock();
  if (auto file_system = bundle->m_settings.file_systems.find("file");
      file_system != bundle->m_settings.file_systems.end()) {
    // A file system that doesn't offer this interface is left as it is.
    if (auto* enabler = dynamic_cast<loader::OnlyCachedEnabler*>(file_system->second.get()))
      enabler->allow_only_cached();
  }
  if (auto collected = bundle->collect_exports(**first); !collected) return base::fail(collected.error());
  return bundle;
}

// The bundle's own bus is made in the constructor, so there is one to return even without a
// pre-init state.
base::EventBus& Bundle::global_events() const {
  if (m_settings.pre_init_state != nullptr && m_settings.pre_init_state->events != nullptr) {
    return *m_settings.pre_init_state->events;
  }
  return *m_own_global_events;
}

base::Result<std::unique_ptr<BundleInstance>> Bundle::instantiate(const base::Context& context,
                                                                  std::uint64_t vu_id) const {
  auto instance =
      initialized_instance(std::make_unique<BundleInstance>(*m_settings.resolver, m_settings.main_url), context, vu_id);
  if (!instance) return instance;
  // If the options can't be written, the instance is dropped and the caller gets only the error.
  if (auto pushed = push_options(**instance); !pushed) return base::fail(pushed.error());
  return instance;
}

// The work is the same as for an instance with its own isolate; only the constructor differs, and
// the caller must already be in the fiber's isolate.
base::Result<std::unique_ptr<BundleInstance>> Bundle::instantiate_in_fiber(JsLock& js, const base::Context& context,
                                                                           std::uint64_t vu_id) const {
  auto instance = initialized_instance(std::make_unique<BundleInstance>(js, *m_settings.resolver, m_settings.main_url),
                                       context, vu_id);
  if (!instance) return instance;
  if (auto pushed = push_options(**instance); !pushed) return base::fail(pushed.error());
  return instance;
}

// The consolidated options replace what the script exported, so scripts see the run's values.
base::Status Bundle::push_options(BundleInstance& instance) const {
  return instance.runtime().with([&](JsLock& js) -> base::Status {
    v8::Local<v8::Value> exported_options = instance.exported(js, "options");
    // A script that exports no options, or something that isn't an object, has nothing to update,
    // and that is not an error.
    if (!exported_options->IsObject()) return {};
    std::optional<base::Error> last_error;
    // Only options that were specified are written, so the script's other members keep the values
    // it gave them.
    m_options.for_each_specified([&](std::string_view key, const nlohmann::json& value) {
      v8::TryCatch try_catch(js.isolate);
      v8::Local<v8::Value> script_value;
      if (!v8::JSON::Parse(js.context, js.string(base::dump_json(value))).ToLocal(&script_value) ||
          !exported_options.As<v8::Object>()->Set(js.context, js.string(key), script_value).FromMaybe(false)) {
        // The callback has no way to stop the loop, so the remaining keys are still tried and the
        // last failure is the one reported.
        last_error = script_exception_from(js, try_catch, m_settings.resolver->source_maps());
      }
    });
    if (last_error) return base::fail(*last_error);
    return {};
  });
}

}  // namespace vexa::js
