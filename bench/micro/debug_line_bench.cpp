// The cost of one debug line() call from a script: in adapter mode with no IDE client connected
// and breakpoints set only elsewhere (the decision under the manager's read lock, with the per-line
// diagnostic trace off and on), in standard-input mode (only the first-call check), and the same
// loop calling an empty script function (which the engine inlines away: the loop's own share).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/memory_file_system.h"
#include "debug/debug_session.h"
#include "export_call_loop.h"
#include "js/engine/runtime.h"
#include "js/engine/vu_fiber.h"
#include "js/engine/vu_worker.h"
#include "js/modules/debug/debug_module.h"
#include "js/run/bundle.h"
#include "js/run/loader_access.h"
#include "js/run/vu_state.h"
#include "loader/file_system_table.h"

namespace {

using namespace vexa;

constexpr int k_lines_per_call = 1000;

const char* const k_script =
    "import { line } from 'vexa/x/debug';\n"
    "function nothing(where) {}\n"
    "export function lines() {\n"
    "  for (let i = 0; i < 1000; i++) line({ line: 10, file: 'main.js', scope: 0 });\n"
    "}\n"
    "export function baseline() {\n"
    "  for (let i = 0; i < 1000; i++) nothing({ line: 10, file: 'main.js', scope: 0 });\n"
    "}\n"
    "export default function () {}\n";

// A logger for the diagnostic trace: either nobody listens (the trace is not even formatted) or
// every line is taken and dropped.
class DroppingLogger final : public base::Logger {
 public:
  explicit DroppingLogger(bool enabled) : m_enabled(enabled) {}
  bool enabled(base::LogLevel) const override { return m_enabled; }
  void log(base::LogLevel, std::string_view, const base::LogFields&) override {}

 private:
  bool m_enabled;
};

enum class Mode { adapter_trace_off, adapter_trace_on, standard_input };

void line_calls(benchmark::State& state, Mode mode, const char* export_name) {
  base::NullLogger logger;
  log::PlainLineLogger diagnostics;
  diagnostics.redirect(std::make_shared<DroppingLogger>(mode == Mode::adapter_trace_on));
  debug::DebugSessionSettings session_settings;
  session_settings.diagnostics = &diagnostics;
  session_settings.error_output = std::make_shared<debug::RecordingOutput>();
  session_settings.input = std::make_shared<debug::ChannelLineSource>(base::Channel<std::string>(1));
  if (mode != Mode::standard_input) session_settings.dap_address = "127.0.0.1:0";
  auto session = debug::DebugSession::start(std::move(session_settings));
  if (!session) {
    state.SkipWithError(session.error().message().c_str());
    return;
  }
  // No client ever connects: the VU is let past its first call as if the IDE had been configured.
  (*session)->ready().give();
  (*session)->manager().set_breakpoints("other.js", {10, 11, 12});
  (*session)->manager().set_breakpoints("lib/util.js", {3});
  (*session)->manager().set_breakpoints("main.js", {1000});
  debug::install_process_debug_session(*session);

  auto disk = std::make_shared<base::MemoryFileSystem>();
  (void)disk->write_file("/t/main.js", k_script);
  js::BundleSettings settings;
  settings.file_systems = loader::make_local_file_system_table(disk);
  settings.main_url = "file:///t/main.js";
  settings.working_directory_url = "file:///t/";
  settings.logger = &logger;
  settings.resolver =
      std::make_shared<js::ModuleResolver>(logger, js::loader_source_access(logger, settings.file_systems),
                                           std::map<std::string, std::shared_ptr<js::Module>>{
                                               {"vexa/x/debug", std::make_shared<js::modules::DebugModule>()}},
                                           "file:///t/", js::SourceMapLoader{});
  auto bundle = js::Bundle::create(settings);
  if (!bundle) {
    debug::install_process_debug_session(nullptr);
    state.SkipWithError(bundle.error().message().c_str());
    return;
  }

  js::VuWorker worker(0);
  std::string failure;
  worker
      .spawn([&](js::JsLock& js) {
        auto instance = (*bundle)->instantiate_in_fiber(js, base::Context::background(), 1);
        if (!instance) {
          failure = instance.error().message();
          return;
        }
        js::VuState vu_state(config::Options{}, metrics::TagsAndMeta{});
        vu_state.vu_id = 1;
        failure = bench::call_export_in_loop(state, **instance, vu_state, export_name);
      })
      .wait();
  worker.stop();
  debug::install_process_debug_session(nullptr);
  (*session)->stop();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations() * k_lines_per_call);
  state.counters["seconds_per_line_call"] =
      benchmark::Counter(static_cast<double>(state.iterations() * k_lines_per_call),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(line_calls, adapter_no_client_trace_off, Mode::adapter_trace_off, "lines")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(line_calls, adapter_no_client_trace_on, Mode::adapter_trace_on, "lines")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(line_calls, standard_input_mode, Mode::standard_input, "lines")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(line_calls, empty_script_function, Mode::adapter_trace_off, "baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
