/*
 * Calls one exported function of a VU's instance and waits for its event loop to finish. While it
 * runs, an end of the context interrupts the script; afterwards that interruption is cleared so
 * the next call can start. The outcome is then settled from the script's error, a module's
 * interrupt reason and the context's cause, before traffic and iteration samples are sent and the
 * returned value is handed over.
 */
#include "js/run/exported_function_call.h"

#include <string>
#include <vector>

#include "base/exit_code.h"
#include "js/engine/event_loop.h"
#include "js/engine/runtime.h"
#include "js/engine/script_errors.h"
#include "js/engine/vu_fiber.h"
#include "metrics/sample.h"

namespace vexa::js {

const metrics::SystemTagSet& enabled_system_tags(const config::Options& options) {
  // Made once and shared, because the function returns a reference. When the options name their
  // own tags the reference points into them and is valid only as long as they are.
  static const metrics::SystemTagSet default_set = metrics::SystemTagSet::default_set();
  return options.system_tags ? *options.system_tags : default_set;
}

namespace {

void push_samples(VuState& state, std::vector<metrics::Sample> samples, metrics::TagSet tags,
                  metrics::SampleTime time) {
  // Without a sample queue the samples are dropped.
  if (state.samples == nullptr) return;
  // A full queue holds the VU back: back-pressure from the outputs.
  (void)state.samples->send(std::make_shared<metrics::ConnectedSamples>(std::move(samples), tags, time));
}

}  // namespace

ExportedCallResult call_exported_function(JsLock& js, BundleInstance& instance, VuState& state,
                                          const base::Context& context, CallKind kind, v8::Local<v8::Function> function,
                                          std::span<v8::Local<v8::Value>> arguments,
                                          const SourceMapRegistry& source_maps) {
  const metrics::SystemTagSet& system_tags = enabled_system_tags(state.options);
  // The tag is set before the function runs, so samples taken during the call carry the current
  // iteration number.
  if (system_tags.has(metrics::SystemTag::iter)) {
    const std::string iteration = std::to_string(state.iteration);
    state.tags.modify(
        [&](metrics::TagsAndMeta& tags) { tags.set_system_tag_or_meta(metrics::SystemTag::iter, iteration); });
  }

  Runtime& runtime = instance.runtime();
  ExportedCallResult result;
  // An end of the context while the call runs interrupts the script, computing or parked.
  VuFiber* fiber = nullptr;
  // Outside a fiber the lookup throws, which serves here as the test for whether this runtime has
  // an isolate of its own.
  try {
    fiber = &VuFiber::of(js);
  } catch (const std::logic_error&) {
    fiber = nullptr;
  }
  v8::Isolate* isolate = js.isolate;
  // A fiber may be parked with no script running, so the request goes through its handle. Without
  // a fiber the isolate is terminated directly.
  const auto watcher = fiber != nullptr ? context.on_done([handle = fiber->handle()] { handle.request_termination(); })
                                        : context.on_done([isolate] { isolate->TerminateExecution(); });

  const auto started = std::chrono::steady_clock::now();
  v8::Local<v8::Value> returned;
  result.status = runtime.event_loop().start(js, [&](JsLock& inner) -> base::Status {
    v8::TryCatch try_catch(inner.isolate);
    v8::Local<v8::Value> value;
    if (!function
             ->Call(inner.context, v8::Undefined(inner.isolate), static_cast<int>(arguments.size()), arguments.data())
             .ToLocal(&value)) {
      // No result with a termination, or with nothing caught, means the script was interrupted, so
      // it must not be reported as a script exception.
      if (try_catch.HasTerminated() || !try_catch.HasCaught()) return base::fail(interrupted_error());
      return base::fail(script_exception_from(inner, try_catch, source_maps)
                            .with_exit_code_if_none(base::ExitCode::script_error)
                            .with_abort_reason_if_none(base::AbortReason::script_error));
    }
    returned = value;
    return {};
  });
  context.remove_on_done(watcher);
  // Fixed before the cleanup below, which may cancel the context itself; read later, an iteration
  // that merely threw would look interrupted.
  result.complete = !context.is_done();
  // A module that interrupted the script (a test abort) gave the reason the call ends with.
  if (auto reason = runtime.vu().take_interrupt_reason()) result.status = base::fail(std::move(*reason));

  // No script frame is left: an interruption aimed at this call must not hit the next one.
  if (isolate->IsExecutionTerminating() || (fiber != nullptr && fiber->termination_requested()) || !result.complete) {
    // A fiber that has been asked to stop keeps its termination, since it is not meant to run
    // further calls.
    if (fiber != nullptr && !fiber->stop_requested()) {
      fiber->cancel_termination(js);
    } else if (fiber == nullptr) {
      isolate->CancelTerminateExecution();
    }
  }
  if (!result.status || !result.complete) {
    // Timers go first, as otherwise the wait below could last until they fire.
    if (Timers* timers = runtime.timers()) timers->clear_all();
    // A failed iteration is over: what it left open (streams, sockets) watches its context and ends
    // now, instead of keeping the VU waiting for a peer that may never finish.
    if (kind == CallKind::iteration) context.cancel();
    runtime.event_loop().wait_on_registered(js);
  }
  // A function that returned normally although its context ended still fails, with the context's
  // cause. The next check replaces only cancellation errors, so an exception thrown by the script
  // keeps its own message.
  if (!result.complete && result.status.has_value()) result.status = base::fail(*context.cause());
  if (!result.complete && !result.status && result.status.error().kind() == base::ErrorKind::context_canceled) {
    // The interruption itself: report why the context ended.
    result.status = base::fail(*context.cause());
  }
  // Durations use the steady clock, which clock changes don't affect; sample times need the system
  // clock. The cleanup wait above is included in the duration.
  result.duration = std::chrono::steady_clock::now() - started;
  const metrics::SampleTime ended = std::chrono::system_clock::now();

  const auto [tags, metadata] = state.tags.current_values();
  if (state.builtin_metrics != nullptr) {
    // Reading and zeroing in one step means each byte is counted by one call only. Traffic is
    // reported for failed calls and for setup or teardown too.
    const double sent = static_cast<double>(state.bytes_written.exchange(0));
    const double received = static_cast<double>(state.bytes_read.exchange(0));
    push_samples(state,
                 {metrics::Sample({state.builtin_metrics->data_sent, tags}, ended, sent, metadata),
                  metrics::Sample({state.builtin_metrics->data_received, tags}, ended, received, metadata)},
                 tags, ended);
    // Being complete concerns only the context, so an iteration that threw still counts, while an
    // interrupted one doesn't. A call of 1.5 s is recorded as 1500.
    if (result.complete && kind == CallKind::iteration) {
      const double milliseconds = std::chrono::duration<double, std::milli>(result.duration).count();
      push_samples(state,
                   {metrics::Sample({state.builtin_metrics->iteration_duration, tags}, ended, milliseconds, metadata),
                    metrics::Sample({state.builtin_metrics->iterations, tags}, ended, 1, metadata)},
                   tags, ended);
    }
  }

  if (!returned.IsEmpty() && returned->IsPromise()) {
    v8::Local<v8::Promise> promise = returned.As<v8::Promise>();
    // A settled promise gives its result, which for a rejected one is the rejection reason. A
    // pending one leaves the value empty.
    if (promise->State() != v8::Promise::kPending) result.value = promise->Result();
  } else {
    result.value = returned;
  }
  return result;
}

}  // namespace vexa::js
