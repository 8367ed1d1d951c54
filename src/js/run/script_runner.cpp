/*
 * Makes a run's VUs and runs its setup and teardown. VUs are spread over a pool of workers, and
 * the calling thread blocks until the new VU's fiber has answered. Setup and teardown go through
 * run_part, which calls the function in a short-lived VU and brings its value back as JSON text,
 * the form in which setup's result reaches teardown and the iterations. The mutex guards the setup
 * data and the run tags, which are read from the VUs' fibers too.
 */
#include "js/run/script_runner.h"

#include <cmath>
#include <future>

#include "base/exit_code.h"
#include "base/json.h"
#include "base/message_format.h"
#include "config/consolidation.h"
#include "js/engine/runtime.h"
#include "js/engine/vu_fiber.h"
#include "js/run/exported_function_call.h"
#include "js/run/script_vu.h"

namespace vexa::js {

base::Error part_timeout_error(std::string_view part, std::chrono::nanoseconds limit) {
  // Rounds to the nearest whole second for the message: a limit of 2.5 s is reported as 3, one of
  // 0.4 s as 0.
  const auto seconds = static_cast<std::int64_t>(std::llround(std::chrono::duration<double>(limit).count()));
  base::Error error(base::format_message("%s() execution timed out after %d seconds", part, seconds));
  base::ExitCode code = base::ExitCode::other_timeout;
  if (part == "setup") {
    code = base::ExitCode::setup_timed_out;
    error = error.with_hint("You can increase the time limit via the setupTimeout option");
  } else if (part == "teardown") {
    code = base::ExitCode::teardown_timed_out;
    error = error.with_hint("You can increase the time limit via the teardownTimeout option");
  }
  // An unknown part keeps the general time-out code and gets no hint.
  return std::move(error).with_exit_code_if_none(code).with_abort_reason_if_none(base::AbortReason::timeout);
}

namespace {

// The options' time limit of a part; options that were not consolidated give the default.
std::chrono::nanoseconds part_time_limit(const base::NullDuration& limit) {
  // Zero therefore does not mean "no limit": it selects the default, as a negative value does.
  return limit.value() > base::Duration::zero() ? limit.value() : config::k_default_script_timeout;
}

}  // namespace

base::Result<std::unique_ptr<ScriptRunner>> ScriptRunner::create(ScriptRunnerSettings settings) {
  if (!settings.bundle || settings.logger == nullptr)
    throw std::logic_error("a script runner needs a bundle and a logger");
  std::unique_ptr<ScriptRunner> runner(new ScriptRunner(std::move(settings)));
  runner->m_settings.bundle->set_console_logger(runner->m_settings.console_logger.get());
  // Passing the bundle its own options looks redundant, but this call also builds the run tags,
  // which must exist before the first VU reads them.
  if (auto set = runner->set_options(runner->m_settings.bundle->options()); !set) return base::fail(set.error());
  return runner;
}

// The pool's size is read from m_settings, not from the moved-from parameter, so m_settings must
// stay declared before m_workers.
ScriptRunner::ScriptRunner(ScriptRunnerSettings settings)
    : m_settings(std::move(settings)),
      m_workers(m_settings.worker_count == 0 ? VuWorkerPool::default_worker_count() : m_settings.worker_count) {}

// Stopped here rather than by the pool's own destructor: the mutex, run tags and setup data are
// declared after the pool and would be destroyed before it, while fibers may still use them.
ScriptRunner::~ScriptRunner() { m_workers.stop(); }

config::Options ScriptRunner::options() const { return m_settings.bundle->options(); }

// Without a registry the run tags become an empty set. Existing VUs read the tags again when they
// are next activated.
base::Status ScriptRunner::set_options(config::Options options) {
  metrics::TagSet tags;
  if (m_settings.registry != nullptr) {
    tags = m_settings.registry->root_tag_set();
    for (const auto& [key, value] : options.run_tags) tags = tags.with(key, value);
  }
  std::lock_guard lock(m_mutex);
  m_settings.bundle->set_options(std::move(options));
  m_run_tags = tags;
  return {};
}

metrics::TagSet ScriptRunner::run_tags() const {
  std::lock_guard lock(m_mutex);
  return m_run_tags;
}

bool ScriptRunner::is_executable(std::string_view exported_name) const {
  return m_settings.bundle->callable_exports().contains(std::string(exported_name));
}

// Round robin over a shared counter: with 4 workers, successive calls give 0, 1, 2, 3, 0. The
// atomic increment gives concurrent callers different counter values.
VuWorker& ScriptRunner::next_worker() { return m_workers.worker(m_next_worker.fetch_add(1) % m_workers.size()); }

base::Result<std::shared_ptr<scheduler::InitializedVu>> ScriptRunner::new_vu(const base::Context& context,
                                                                             std::uint64_t local_id,
                                                                             std::uint64_t global_id,
                                                                             metrics::SampleQueue& samples) {
  auto vu = std::make_shared<ScriptVu>(*this, next_worker(), local_id, global_id, samples);
  // The promise lives in this stack frame, so the fiber may use it for that one answer and not
  // afterwards.
  std::promise<base::Status> ready;
  std::future<base::Status> initialised = ready.get_future();
  // The fiber keeps its VU alive; `ready` is answered exactly once, before anything else waits.
  vu->m_handle = vu->m_worker.spawn([vu, context, &ready](JsLock& js) {
    vu->live(js, context, [&ready](base::Status status) { ready.set_value(std::move(status)); });
  });
  // Blocks until the init stage has ended, so this must not run on a VU worker, which could be the
  // one that has to run the fiber. After a failure the fiber leaves live() without serving its
  // mailbox.
  base::Status status = initialised.get();
  if (!status) return base::fail(status.error());
  return vu;
}

std::optional<std::string> ScriptRunner::setup_data() const {
  std::lock_guard lock(m_mutex);
  return m_setup_data;
}

void ScriptRunner::set_setup_data(std::optional<std::string> json) {
  std::lock_guard lock(m_mutex);
  m_setup_data = std::move(json);
}

base::Status ScriptRunner::setup(const base::Context& context, metrics::SampleQueue& samples) {
  if (!is_executable("setup")) {
    m_settings.logger->debug(base::format_message("%s() is not defined or not exported, skipping!", "setup"));
    return {};
  }
  m_settings.logger->debug(base::format_message("Running %s()...", "setup"));
  const auto limit = part_time_limit(options().setup_timeout);
  // Setup's argument is the JSON text "null", so the script receives null, not undefined.
  auto result = run_part(context.with_timeout(limit), samples, "setup", std::string("null"));
  if (!result) return base::fail(result.error());
  // A setup that returned undefined stores an empty optional, which clears earlier data. A failed
  // one returned above and leaves the earlier data in place.
  set_setup_data(*result);
  return {};
}

base::Status ScriptRunner::teardown(const base::Context& context, metrics::SampleQueue& samples) {
  if (!is_executable("teardown")) {
    m_settings.logger->debug(base::format_message("%s() is not defined or not exported, skipping!", "teardown"));
    return {};
  }
  m_settings.logger->debug(base::format_message("Running %s()...", "teardown"));
  const auto limit = part_time_limit(options().teardown_timeout);
  // Without setup data the function receives undefined. The returned value is dropped, yet
  // run_part still converts it, so one that cannot be written as JSON fails teardown.
  auto result = run_part(context.with_timeout(limit), samples, "teardown", setup_data());
  if (!result) return base::fail(result.error());
  return {};
}

base::Status ScriptRunner::run_in_fresh_vu(const base::Context& context, metrics::SampleQueue& samples,
                                           std::string_view group, const FreshVuWork& work) {
  std::promise<base::Status> done;
  std::future<base::Status> finished = done.get_future();
  VuHandle handle = next_worker().spawn([&](JsLock& js) {
    // The inner function ends the lifetime of the instance, state and queue before the promise is
    // answered, so the waiting caller resumes after the VU's pieces are gone.
    auto answer = [&]() -> base::Status {
      // The VU's own queue handle and state outlive its instance, whose modules point into them.
      metrics::SampleQueue queue = samples;
      metrics::TagsAndMeta tags;
      tags.tags = run_tags();
      VuState state(bundle().options(), std::move(tags));
      auto instance = bundle().instantiate_in_fiber(js, context, 0);
      if (!instance) return base::fail(instance.error());
      state.builtin_metrics = builtin_metrics();
      state.logger = m_settings.logger;
      state.samples = &queue;
      state.test_status = test_status();
      state.execution_state = execution_state();
      (*instance)->runtime().vu().set_state(&state);
      (*instance)->runtime().vu().set_context(context);
      if (!group.empty()) {
        const metrics::SystemTagSet& system_tags = enabled_system_tags(state.options);
        state.tags.modify([&](metrics::TagsAndMeta& current) {
          current.set_system_tag_or_meta_if_enabled(&system_tags, metrics::SystemTag::group, group);
        });
      }
      // The state is a local of this function, so it is detached from the runtime right after the
      // work, before either is destroyed.
      base::Status result = work(js, **instance, state);
      (*instance)->runtime().vu().set_state(nullptr);
      return result;
    }();
    done.set_value(std::move(answer));
  });
  base::Status status = finished.get();
  // The fiber's function captures this frame by reference. Its answer arrives before it has
  // returned, so the frame must stay until the fiber itself has ended.
  handle.wait();
  return status;
}

base::Result<std::optional<std::string>> ScriptRunner::run_part(const base::Context& parent,
                                                                metrics::SampleQueue& samples, std::string_view name,
                                                                std::optional<std::string> argument_json) {
  // The part gets a context of its own, cancelled on both ways out below, so what is still bound
  // to it ends with the part.
  const base::Context context = parent.with_cancel();
  const std::string part(name);
  std::optional<std::string> json_result;
  base::Status status = run_in_fresh_vu(
      context, samples, "::" + part, [&](JsLock& js, BundleInstance& instance, VuState& state) -> base::Status {
        v8::Local<v8::Function> function = instance.callable_export(js, part);
        // A missing function counts as success without a value.
        if (function.IsEmpty()) return {};
        v8::Local<v8::Value> argument = v8::Undefined(js.isolate);
        if (argument_json) {
          v8::TryCatch try_catch(js.isolate);
          if (!v8::JSON::Parse(js.context, js.string(*argument_json)).ToLocal(&argument)) {
            return base::fail(base::format_message("error unmarshaling setup data for %s() from JSON: %s", part,
                                                   js.text(try_catch.Exception())));
          }
        }
        std::vector<v8::Local<v8::Value>> arguments{argument};
        ExportedCallResult call = call_exported_function(js, instance, state, context, CallKind::part, function,
                                                         arguments, bundle().source_maps());
        if (!call.status) return base::fail(call.status.error());
        // Undefined gives no data, whereas null goes on and is kept as the text "null".
        if (call.value.IsEmpty() || call.value->IsUndefined()) return {};
        v8::TryCatch try_catch(js.isolate);
        v8::Local<v8::String> text;
        if (!v8::JSON::Stringify(js.context, call.value).ToLocal(&text)) {
          return base::fail(base::format_message(
              "error marshaling %s() data to JSON: %s", part,
              try_catch.HasCaught() ? js.text(try_catch.Exception()) : std::string("not writable as JSON")));
        }
        std::string json = js.text(text);
        // A returned function has no JSON form and comes out as the bare text undefined. The
        // string "undefined" is not caught here, because its JSON text includes the quotes.
        if (text->IsUndefined() || json == "undefined") {
          return base::fail(base::format_message("error marshaling %s() data to JSON: %s", part,
                                                 "the value cannot be written as JSON"));
        }
        if (auto checked = base::parse_json(json); !checked) return base::fail(checked.error());
        json_result = std::move(json);
        return {};
      });
  base::Result<std::optional<std::string>> result =
      status ? base::Result<std::optional<std::string>>(json_result) : base::fail(status.error());

  // Past the deadline, the part's own error gives way to the time-out.
  if (auto deadline = parent.deadline(); deadline && std::chrono::steady_clock::now() >= *deadline) {
    // The limit is looked up again just for the message; the deadline itself came with the parent
    // context. A part that succeeded but finished late is reported as timed out too.
    const auto limit = part == "setup"      ? part_time_limit(options().setup_timeout)
                       : part == "teardown" ? part_time_limit(options().teardown_timeout)
                                            : std::chrono::nanoseconds(std::chrono::seconds(120));
    context.cancel();
    return base::fail(part_timeout_error(part, limit));
  }
  context.cancel();
  return result;
}

}  // namespace vexa::js
