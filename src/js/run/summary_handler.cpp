/*
 * Turns the results of a test run into the end-of-test output, a map from destination to bytes.
 * The results are first written as JSON texts outside V8, then parsed into script values inside
 * the VU that run_in_fresh_vu provides. There the script's handleSummary runs first, if exported,
 * and its answer goes to the wrapper function, whose result is converted back into the map. An
 * error thrown by handleSummary is logged and the wrapper still runs, whereas a failure in another
 * step fails the whole summary. One context with a time limit spans both script calls.
 */
#include "js/run/summary_handler.h"

#include <thread>

#include "base/json.h"
#include "base/message_format.h"
#include "js/engine/module_helpers.h"
#include "js/engine/script_errors.h"
#include "js/run/exported_function_call.h"
#include "js/run/script_runner.h"
#include "js/run/summary_library.h"
#include "output/summary/metric_values.h"

namespace vexa::js {

namespace {

namespace summary = output::summary;

// The three script-side values as JSON texts, built before any VU exists.
struct SummaryTexts {
  // What handleSummary receives, and the wrapper after it: the machine-readable form when that is
  // switched on, the legacy form otherwise.
  std::string data;
  // Empty when the data object also serves as the report.
  std::string report;
  std::string options;
  // Not owned: it points at a function-local static in summary_library.cpp, so it stays valid
  // after summary_texts returns. Both branches there set it, which is why handle_summary
  // dereferences it without a check.
  const std::string* library = nullptr;
};

// Picks the library, the colour flags and the JSON forms that belong together. The legacy flags
// are only the starting values: when input.summary is set, its own flags replace them.
base::Result<SummaryTexts> summary_texts(ScriptRunner& runner, const SummaryHandlerInput& input) {
  const config::Options options = runner.options();
  bool no_color = input.legacy.no_color;
  // The two colour options are not simply opposites: with no_color false and stdout sent to a
  // file, the script gets noColor false and enableColors false.
  bool enable_colors = !no_color && input.legacy.stdout_is_terminal;
  bool machine_readable = false;
  SummaryTexts texts;
  std::vector<base::Error> errors;

  if (input.summary != nullptr) {
    no_color = input.summary->no_color;
    enable_colors = input.summary->enable_colors;
    machine_readable = input.summary->new_machine_readable_summary;
    texts.library = &summary_library_code();
    texts.report = base::dump_json(summary::report_json(*input.summary));
    if (machine_readable) {
      texts.data = base::dump_json(summary::machine_readable_summary_json(*input.summary, input.run));
    }
  } else {
    texts.library = &legacy_summary_library_code();
  }
  // Still empty unless the machine-readable form was made. So a null summary gives legacy data and
  // no report text, a plain summary gives legacy data beside its own report, and a
  // machine-readable one takes both from the summary and never calls legacy_data_json, whose
  // errors then cannot occur.
  if (texts.data.empty()) {
    auto legacy = summary::legacy_data_json(input.legacy, options, input.read_thresholds, runner.setup_data());
    if (legacy) {
      texts.data = base::dump_json(*legacy);
    } else {
      errors.push_back(legacy.error());
    }
  }
  if (!errors.empty()) return base::fail(errors.front());

  base::OrderedJson options_json = base::OrderedJson::object();
  options_json["summaryTrendStats"] = summary::summary_trend_stats(options);
  options_json["summaryTimeUnit"] = options.summary_time_unit.value();
  options_json["noColor"] = no_color;
  options_json["enableColors"] = enable_colors;
  options_json["newMachineReadableSummary"] = machine_readable;
  texts.options = base::dump_json(options_json);
  return texts;
}

// Opens no HandleScope of its own, so the returned local lives in the caller's scope and can be
// passed on as an argument later. A failed parse comes back as an error, with the pending
// exception held by the TryCatch instead of reaching the caller's script calls.
base::Result<v8::Local<v8::Value>> parse_in_script(JsLock& js, const std::string& json) {
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Value> value;
  if (!v8::JSON::Parse(js.context, js.string(json)).ToLocal(&value)) {
    return base::fail(base::format_message("could not hand the summary to the script: %s",
                                           try_catch.HasCaught() ? js.text(try_catch.Exception()) : "interrupted"));
  }
  return value;
}

// Running the wrapper script produces no report yet: its completion value is the function that
// handle_summary calls afterwards. The script name given to the origin is what stack traces show
// for frames in the wrapper or the library placed in it.
base::Result<v8::Local<v8::Function>> summary_wrapper(JsLock& js, const std::string& library,
                                                      const SourceMapRegistry& source_maps) {
  v8::TryCatch try_catch(js.isolate);
  const std::string code = summary_wrapper_with(library);
  v8::ScriptOrigin origin(js.isolate, js.string("summary-wrapper.js"));
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (!v8::Script::Compile(js.context, js.string(code), &origin).ToLocal(&script) ||
      !script->Run(js.context).ToLocal(&result)) {
    base::Error cause = try_catch.HasCaught() ? script_exception_from(js, try_catch, source_maps)
                                              : base::Error("the wrapper was interrupted");
    return base::fail(base::format_message("unexpected error while getting the summary wrapper: %w", cause));
  }
  if (!result->IsFunction()) return base::fail("unexpected error did not get a callable summary wrapper");
  return result.As<v8::Function>();
}

// The wrapper's result as destination to bytes.
base::Result<std::map<std::string, std::string>> summary_outputs(JsLock& js, v8::Local<v8::Value> result) {
  // Nothing returned means nothing to write, which is a success with an empty map, not an error.
  std::map<std::string, std::string> outputs;
  if (result.IsEmpty() || result->IsNullOrUndefined()) return outputs;
  // Arrays and functions are objects to V8 as well, so they have to be refused by name; otherwise
  // ["a"] would pass as a map with the destination "0".
  if (!result->IsObject() || result->IsArray() || result->IsFunction()) {
    return base::fail("handleSummary() should return a map with string keys");
  }
  v8::Local<v8::Object> object = result.As<v8::Object>();
  // Reading a property can run a script getter that throws; the TryCatch keeps that exception here
  // and the caller gets an ordinary error.
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Array> keys;
  // Takes the object's own enumerable keys without symbols. Integer keys arrive as strings, so {1:
  // "x"} maps the destination "1" to "x".
  if (!object
           ->GetOwnPropertyNames(js.context, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                 v8::KeyConversionMode::kConvertToString)
           .ToLocal(&keys)) {
    return base::fail("handleSummary() should return a map with string keys");
  }
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> value;
    if (!keys->Get(js.context, index).ToLocal(&key) || !object->Get(js.context, key).ToLocal(&value)) {
      return base::fail("handleSummary() should return a map with string keys");
    }
    const std::string name = js.text(key);
    auto bytes = to_string(js, value);
    // One value that cannot be converted rejects the whole map, including the entries already
    // converted; the key in the message tells which one it was.
    if (!bytes) return base::fail(base::format_message("error handling summary object %s: %w", name, bytes.error()));
    outputs[name] = std::move(*bytes);
  }
  return outputs;
}

}  // namespace

base::Result<std::map<std::string, std::string>> handle_summary(ScriptRunner& runner, const base::Context& parent,
                                                                const SummaryHandlerInput& input) {
  auto texts = summary_texts(runner, input);
  if (!texts) return base::fail(texts.error());

  // The VU's own samples (data sent and received) have nowhere to go: read and drop them.
  metrics::SampleQueue samples(100);
  std::jthread drain([samples]() mutable {
    while (samples.receive()) {
    }
  });
  // Declared after drain so that it is destroyed first. Closing the queue ends the receive loop,
  // and only then can the join in the jthread destructor return; in the reverse order the function
  // would hang on exit.
  struct CloseOnReturn {
    metrics::SampleQueue& queue;
    ~CloseOnReturn() { queue.close(); }
  } close_samples{samples};

  // The clock starts before run_in_fresh_vu is called, so the time it spends before reaching the
  // lambda counts towards the limit too.
  const base::Context context = parent.with_timeout(k_handle_summary_time_limit);
  std::map<std::string, std::string> outputs;
  // The lambda works on texts, input and outputs by reference, so it must have finished when
  // run_in_fresh_vu returns.
  base::Status status = runner.run_in_fresh_vu(
      context, samples, "", [&](JsLock& js, BundleInstance& instance, VuState& state) -> base::Status {
        auto data = parse_in_script(js, texts->data);
        if (!data) return base::fail(data.error());
        // Without a report text, report is the same script object as data, not a copy, so a change
        // handleSummary makes to its argument shows in both when the wrapper reads them.
        v8::Local<v8::Value> report = *data;
        if (!texts->report.empty()) {
          auto parsed = parse_in_script(js, texts->report);
          if (!parsed) return base::fail(parsed.error());
          report = *parsed;
        }
        auto options = parse_in_script(js, texts->options);
        if (!options) return base::fail(options.error());

        // Stays undefined when handleSummary is not exported, fails with a script error or yields
        // no value; the wrapper takes that as the sign to fall back to the text report.
        v8::Local<v8::Value> handled = v8::Undefined(js.isolate);
        v8::Local<v8::Value> exported = instance.exported(js, "handleSummary");
        // Only undefined counts as not exported. An export of null or of a number goes on to the
        // function check and fails the summary.
        if (!exported->IsUndefined()) {
          if (!exported->IsFunction()) {
            return base::fail(base::format_message("exported identifier %s must be a function", "handleSummary"));
          }
          std::vector<v8::Local<v8::Value>> arguments{*data};
          ExportedCallResult call =
              call_exported_function(js, instance, state, context, CallKind::part, exported.As<v8::Function>(),
                                     arguments, runner.bundle().source_maps());
          if (!call.status) {
            // A stop from outside (such as the time limit) ends the summary; a script error only
            // costs the script its own summary.
            if (context.is_done()) return base::fail(call.status.error());
            const base::FormattedError formatted = base::format_error(call.status.error());
            base::LogFields fields;
            for (const auto& [name, value] : formatted.fields) fields.emplace_back(name, value);
            runner.logger().error(formatted.text, fields);
          } else if (!call.value.IsEmpty()) {
            handled = call.value;
          }
        }

        auto wrapper = summary_wrapper(js, *texts->library, runner.bundle().source_maps());
        if (!wrapper) return base::fail(wrapper.error());
        // The order is the wrapper function's parameter list, so a change here needs the same
        // change in the wrapper script.
        std::vector<v8::Local<v8::Value>> arguments{handled, js.string(input.summary_export), *data, report, *options};
        ExportedCallResult call = call_exported_function(js, instance, state, context, CallKind::part, *wrapper,
                                                         arguments, runner.bundle().source_maps());
        // Unlike an error in handleSummary, one in the wrapper has no fallback left and ends the
        // summary.
        if (!call.status) {
          if (context.is_done()) return base::fail(call.status.error());
          return base::fail(
              base::format_message("unexpected error while generating the summary: %w", call.status.error()));
        }
        auto converted = summary_outputs(js, call.value);
        if (!converted) return base::fail(converted.error());
        // Filled only after every entry was converted, so a failure never leaves a partial map
        // behind.
        outputs = std::move(*converted);
        return {};
      });

  // Past the deadline, whatever happened gives way to the time-out.
  if (auto deadline = context.deadline(); deadline && std::chrono::steady_clock::now() >= *deadline) {
    context.cancel();
    return base::fail(part_timeout_error("handleSummary", k_handle_summary_time_limit));
  }
  context.cancel();
  if (!status) return base::fail(status.error());
  return outputs;
}

}  // namespace vexa::js
