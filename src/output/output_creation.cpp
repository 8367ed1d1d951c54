/*
 * Turns the requested output values into constructed outputs. Each value is split into a type and
 * an argument, the type is looked up in the table, and the constructor found there gets its own
 * copy of the common parameters. Thresholds and built-in metrics are handed over right after
 * construction; starting the outputs is left to the caller.
 */
#include "output/output_creation.h"

#include <stdexcept>

#include "base/message_format.h"

namespace vexa::output {

OutputSpecification parse_output_specification(std::string_view value) {
  // A value without "=" is all type, so "json" and "json=" both give type "json" with an empty
  // argument.
  const auto separator = value.find('=');
  if (separator == std::string_view::npos) return {std::string(value), {}};
  return {std::string(value.substr(0, separator)), std::string(value.substr(separator + 1))};
}

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

void record_usage(const Params& common, std::string_view type) {
  // The callback is optional, and names outside the built-in list are not reported. A failed
  // report is only logged, so it cannot keep an output from being created.
  if (!common.record_usage || !is_builtin_output_name(type)) return;
  if (auto recorded = common.record_usage("outputs", type); !recorded) {
    common.logger->warning(base::format_message("Couldn't report usage for output %q", type),
                           {{"error", recorded.error().message()}});
  }
}

void give_run_details(Output& output, const OutputRequest& request) {
  if (!request.thresholds.empty()) output.set_thresholds(request.thresholds);
  if (request.builtin_metrics) output.set_builtin_metrics(*request.builtin_metrics);
}

}  // namespace

base::Result<std::vector<std::shared_ptr<Output>>> create_outputs(const OutputTable& table,
                                                                  const OutputRequest& request) {
  std::vector<OutputSpecification> specifications;
  specifications.reserve(request.out.size() + 1);
  for (const auto& value : request.out) specifications.push_back(parse_output_specification(value));
  if (request.web_dashboard) specifications.push_back({"web-dashboard", {}});

  std::vector<std::shared_ptr<Output>> outputs;
  for (const auto& specification : specifications) {
    const Constructor* constructor = table.find(specification.type);
    if (constructor == nullptr) {
      return base::fail(base::format_message("invalid output type '%s', available types are: %s", specification.type,
                                             joined(table.available_names())));
    }
    record_usage(request.common, specification.type);

    Params params = request.common;
    params.output_type = specification.type;
    params.config_argument = specification.argument;
    // Clears whatever entry the common parameters carried, so an output without its own
    // "collectors" entry sees none.
    params.json_config.reset();
    if (const auto entry = request.collectors.find(specification.type); entry != request.collectors.end()) {
      params.json_config = entry->second;
    }
    auto made = (*constructor)(params);
    if (!made) {
      return base::fail(base::Error::wrap(
          made.error(), base::format_message("could not create the '%s' output", specification.type)));
    }
    // A constructor must report failure through its result; success holding null is a programming
    // error, hence the exception.
    if (*made == nullptr) throw std::logic_error("output constructor returned no output: " + specification.type);
    give_run_details(**made, request);
    outputs.push_back(std::move(*made));
  }
  return outputs;
}

}  // namespace vexa::output
