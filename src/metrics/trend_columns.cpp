/*
 * Maps the names of trend statistics to callables that compute them from a sink.
 * resolve_trend_column does all the checking; the list functions call it for each name, one
 * keeping the resolvers and the other only the verdict.
 */
#include "metrics/trend_columns.h"

#include <charconv>
#include <cmath>

#include "base/message_format.h"

namespace vexa::metrics {
namespace {

// A finite decimal number that fills the whole text, such as "99.9" or "+5"; NaN is refused because it
// would slip through every range check.
std::optional<double> parse_number(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  double number = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, std::chars_format::general);
  if (error != std::errc() || stop != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

base::Result<TrendColumnResolver> resolve_trend_column(std::string_view name) {
  if (name == "avg") return TrendColumnResolver([](TrendSink& sink) { return sink.avg(); });
  if (name == "min") return TrendColumnResolver([](TrendSink& sink) { return sink.min(); });
  if (name == "med") return TrendColumnResolver([](TrendSink& sink) { return sink.percentile(0.5); });
  if (name == "max") return TrendColumnResolver([](TrendSink& sink) { return sink.max(); });
  if (name == "count") return TrendColumnResolver([](TrendSink& sink) { return sink.count(); });

  if (!name.starts_with("p(") || !name.ends_with(")") || name.size() < 3) {
    return base::fail(base::format_message("invalid trend stat '%s', unknown format", name));
  }
  // For p(99.9), 7 characters long, this takes 4 characters from position 2, giving 99.9. The name
  // p() gives an empty text, which parse_number refuses.
  const auto number = parse_number(name.substr(2, name.size() - 3));
  if (!number || *number < 0 || *number > 100) {
    return base::fail(
        base::format_message("invalid percentile trend stat value '%s', provide a number between 0 and 100", name));
  }
  // The lambda captures this number by value, so the resolver does not depend on the name's
  // storage. p(95) becomes 0.95.
  const double fraction = *number / 100;
  return TrendColumnResolver([fraction](TrendSink& sink) { return sink.percentile(fraction); });
}

base::Result<TrendColumnResolvers> get_resolvers_for_trend_columns(std::span<const std::string> names) {
  TrendColumnResolvers resolvers;
  for (const auto& name : names) {
    auto resolver = resolve_trend_column(name);
    if (!resolver) return std::unexpected(std::move(resolver.error()));
    // emplace keeps the first entry for a repeated name, which loses nothing because equal names
    // resolve to the same statistic.
    resolvers.emplace(name, std::move(*resolver));
  }
  return resolvers;
}

base::Status validate_trend_columns(std::span<const std::string> names) {
  for (const auto& name : names) {
    if (auto resolver = resolve_trend_column(name); !resolver) return std::unexpected(std::move(resolver.error()));
  }
  return {};
}

}  // namespace vexa::metrics
