/*
 * Fetches the metrics of a running test through the API client and prints them as YAML. The text
 * is assembled by hand in metrics_yaml, with names and type words going through yaml_scalar so
 * that they cannot change the structure. The command returns the first error it meets and leaves
 * the reporting to its caller.
 */
#include "cli/stats_command.h"

#include <fmt/format.h>

#include <cctype>

#include "api/api_client.h"
#include "base/json.h"

namespace vexa::cli {

namespace {

// A plain YAML scalar when it cannot be misread as another type or as structure; else a JSON
// string, which is valid YAML.
std::string yaml_scalar(const std::string& text) {
  static const std::vector<std::string> k_reserved{"true", "false", "null", "yes", "no", "on", "off", "~", "y", "n"};
  // A leading digit, minus or dot could read as a number, so such text is quoted, as is empty
  // text.
  bool plain =
      !text.empty() && !(text.front() >= '0' && text.front() <= '9') && text.front() != '-' && text.front() != '.';
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '(' || c == ')' || c == '.' || c == '-' || c == '/';
    if (!allowed) plain = false;
  }
  // The comparison ignores case, so "True" and "NO" are quoted as well, while "http_reqs" stays
  // plain.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& word : k_reserved) {
    if (lower == word) plain = false;
  }
  return plain ? text : base::dump_json(nlohmann::json(text));
}

// Continues the line its caller began after the colon: an absent name closes it with an empty
// mapping, a present one opens an indented block.
std::string type_record(const std::optional<std::string>& name) {
  if (!name) return "  {}\n";
  return "\n    type: " + yaml_scalar(*name) + "\n    valid: true\n";
}

}  // namespace

std::string metrics_yaml(const std::vector<api::MetricAttributes>& metrics) {
  if (metrics.empty()) return "[]\n";
  std::string text;
  for (const auto& metric : metrics) {
    text += "- name: " + yaml_scalar(metric.name) + "\n";
    text += "  type:" + type_record(metric.type);
    text += "  contains:" + type_record(metric.contains);
    // Passes through yaml_scalar, where true and false are reserved words, so the value appears in
    // quotes; an unknown state appears as an empty quoted string.
    text += "  tainted: " + yaml_scalar(metric.tainted ? (*metric.tainted ? "true" : "false") : "") + "\n";
    if (metric.sample.empty()) {
      text += "  sample: {}\n";
      continue;
    }
    text += "  sample:\n";
    for (const auto& [name, value] : metric.sample) text += fmt::format("    {}: {}\n", yaml_scalar(name), value);
  }
  return text;
}

base::Status run_stats_command(GlobalState& state) {
  // Without a client logger: the command's error is reported once, by the entry point.
  auto client = api::ApiClient::create(state.flags.address);
  if (!client) return base::fail(client.error());
  auto metrics = client->metrics();
  if (!metrics) return base::fail(metrics.error());
  if (!state.stdout_writer->write(metrics_yaml(*metrics))) {
    return base::fail(
        base::Error::wrap(base::Error("could not write to standard output"), "could flush the data to the output"));
  }
  return {};
}

}  // namespace vexa::cli
