/*
 * Builds metrics and the submetrics hanging off them. A metric gets a sink matching its type, and
 * add_submetric turns criteria text into a tag set, reuses a submetric with equal tags, or creates
 * one whose own metric copies the parent's type and value type.
 */
#include "metrics/metric.h"

#include "base/message_format.h"
#include "metrics/registry.h"
#include "metrics/text_helpers.h"

namespace vexa::metrics {

nlohmann::ordered_json Submetric::to_json() const {
  nlohmann::ordered_json json;
  json["name"] = name;
  json["suffix"] = suffix;
  // An invalid tag set is written as JSON null, so the key is present either way.
  json["tags"] = tags.is_valid() ? tags.to_json() : nlohmann::ordered_json();
  return json;
}

Metric::Metric(Registry& registry, std::string name, MetricType type, ValueType contains)
    : m_registry(&registry), m_name(std::move(name)), m_type(type), m_contains(contains), m_sink(make_sink(type)) {}

Metric::~Metric() = default;

base::Result<Submetric*> Metric::add_submetric(std::string_view criteria) {
  const auto trimmed = trim_space(criteria);
  if (trimmed.empty()) {
    return base::fail(base::format_message("submetric criteria for metric '%s' cannot be empty", m_name));
  }

  constexpr std::string_view k_quotes = "\"'";
  TagSet tags = m_registry->root_tag_set();
  for_each_piece(trimmed, ',', [&](std::string_view piece) {
    if (piece.empty()) return;
    const auto colon = piece.find(':');
    // Without a colon the whole piece becomes the key and the value stays empty. Quotes are
    // stripped after the white space, so "status": '200' gives the key status and the value 200.
    const auto key = trim_chars(trim_space(piece.substr(0, colon)), k_quotes);
    const auto value = colon == std::string_view::npos ? std::string_view()
                                                       : trim_chars(trim_space(piece.substr(colon + 1)), k_quotes);
    tags = tags.with(key, value);
  });

  for (const auto& existing : m_submetrics) {
    // Tags are compared, not text, so a second spelling returns the submetric with the name and
    // suffix of the first.
    if (existing->tags == tags) return existing.get();
  }

  auto submetric = std::make_unique<Submetric>();
  submetric->suffix = std::string(trimmed);
  submetric->name = m_name + "{" + submetric->suffix + "}";
  submetric->tags = tags;
  submetric->parent = this;
  submetric->metric = std::make_unique<Metric>(*m_registry, submetric->name, m_type, m_contains);
  // This raw back pointer stays valid when the vector grows, because the vector moves only the
  // unique_ptr and not the Submetric it owns.
  submetric->metric->m_sub = submetric.get();
  m_submetrics.push_back(std::move(submetric));
  return m_submetrics.back().get();
}

}  // namespace vexa::metrics
