#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event_bus.h"
#include "base/logger.h"
#include "config/compatibility_mode.h"
#include "config/options.h"
#include "js/engine/module_helpers.h"
#include "js/engine/module_resolver.h"
#include "js/engine/runtime.h"
#include "js/run/init_environment.h"
#include "loader/file_system_table.h"

namespace vexa::js {

// What a bundle is made from: the loaded main script and the run's shared pieces.
struct BundleSettings {
  std::string main_url;
  // The working directory as a file URL ending in "/": the base of `open` for standard input.
  std::string working_directory_url;
  std::map<std::string, std::string> environment;
  config::CompatibilityMode compatibility_mode = config::CompatibilityMode::extended;
  std::shared_ptr<ModuleResolver> resolver;
  // The "file" entry becomes cached-only after the first initialisation.
  loader::FileSystemTable file_systems;
  base::Logger* logger = nullptr;
  // The run's shared pieces modules reach in the init stage; may be null in tools and tests.
  const TestPreInitState* pre_init_state = nullptr;
  // Globals made by modules (such as `crypto`): each runtime gets one instance of each, and the
  // global of that name is the instance's default export.
  std::map<std::string, std::shared_ptr<Module>> globals;
};

class BundleInstance;

// A compiled test plus what its first initialisation (VU 0) learnt: the exported functions and
// the script's options. Made once per run; read concurrently when VUs are made.
class Bundle {
 public:
  static base::Result<std::unique_ptr<Bundle>> create(BundleSettings settings);
  // Its init environment points into it.
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // A fresh runtime that ran the init stage as the given VU, with the consolidated options written
  // into the script's exported `options` object. This one has an isolate of its own.
  base::Result<std::unique_ptr<BundleInstance>> instantiate(const base::Context& context, std::uint64_t vu_id) const;
  // The same inside a VU fiber, in the fiber's isolate: waits park the fiber, timers run on its worker.
  base::Result<std::unique_ptr<BundleInstance>> instantiate_in_fiber(JsLock& js, const base::Context& context,
                                                                     std::uint64_t vu_id) const;

  const config::Options& options() const { return m_options; }
  void set_options(config::Options options) { m_options = std::move(options); }
  // Where `console` writes in runtimes made from now on (the console output file); null means the
  // run's logger. Set before VUs are made; it must outlive them.
  void set_console_logger(base::Logger* logger) { m_console_logger = logger; }
  const std::set<std::string>& callable_exports() const { return m_callable_exports; }
  const SourceMapRegistry& source_maps() const { return m_settings.resolver->source_maps(); }
  // The bus module instances see as global: the run's, or the bundle's own when there is none.
  base::EventBus& global_events() const;

 private:
  explicit Bundle(BundleSettings settings)
      : m_settings(std::move(settings)),
        m_init_environment{m_settings.pre_init_state, &m_settings.file_systems, m_settings.working_directory_url},
        m_own_global_events(std::make_unique<base::EventBus>(*m_settings.logger)) {}
  base::Result<std::unique_ptr<BundleInstance>> initialized_instance(std::unique_ptr<BundleInstance> instance,
                                                                     const base::Context& context,
                                                                     std::uint64_t vu_id) const;
  base::Status push_options(BundleInstance& instance) const;
  base::Status collect_exports(BundleInstance& instance);

  BundleSettings m_settings;
  InitEnvironment m_init_environment;
  config::Options m_options;
  std::set<std::string> m_callable_exports;
  base::Logger* m_console_logger = nullptr;
  std::unique_ptr<base::EventBus> m_own_global_events;
};

// One initialised runtime of a bundle, owned by one VU (or one call of setup, teardown or handleSummary).
class BundleInstance {
 public:
  // With an isolate of its own.
  BundleInstance(ModuleResolver& resolver, std::string main_url);
  // In the entered isolate of the calling VU fiber.
  BundleInstance(JsLock& js, ModuleResolver& resolver, std::string main_url);
  // Ends the globals' instances under the runtime's lock, before the runtime and its isolate.
  ~BundleInstance();
  BundleInstance(const BundleInstance&) = delete;
  BundleInstance& operator=(const BundleInstance&) = delete;
  Runtime& runtime() { return *m_runtime; }
  const std::string& main_url() const { return m_main_url; }

  // This runtime's own event bus (IterStart, IterEnd), made with the instance.
  base::EventBus& local_events() { return *m_local_events; }

  // The main module's export of that name; undefined when there is none.
  v8::Local<v8::Value> exported(JsLock& js, std::string_view name);
  // The export when it is a function; empty otherwise.
  v8::Local<v8::Function> callable_export(JsLock& js, std::string_view name);

 private:
  friend class Bundle;
  // First, so it goes last: module instances unsubscribe from it when the runtime goes.
  std::unique_ptr<base::EventBus> m_local_events;
  std::unique_ptr<LoopWaiter> m_waiter;
  std::unique_ptr<TimerService> m_timer_service;
  std::unique_ptr<Runtime> m_runtime;
  std::string m_main_url;
  // Looked up once: the main module's namespace and the key of the export last asked for (an
  // iteration asks for the same function every time).
  v8::Global<v8::Object> m_namespace;
  std::string m_export_name;
  v8::Global<v8::String> m_export_key;
  std::unique_ptr<RandSource> m_random;
  // What the init-only `open` function reads; it must live as long as the runtime's functions.
  std::shared_ptr<void> m_open_context;
  // The instances behind the module-made globals, one per entry of BundleSettings::globals.
  std::vector<std::unique_ptr<Instance>> m_global_instances;
};

}  // namespace vexa::js
