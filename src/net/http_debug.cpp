/*
 * Interprets two HTTP options: how much to log, and a request rate where an unset or non-positive
 * value means unlimited.
 */
#include "net/http_debug.h"

namespace vexa::net {

HttpDebugMode http_debug_mode(std::string_view option_text) {
  if (option_text.empty()) return HttpDebugMode::off;
  if (option_text == "full") return HttpDebugMode::full;
  return HttpDebugMode::headers;
}

std::optional<std::int64_t> request_rate_limit(const base::NullInt& rps) {
  if (!rps.valid() || rps.value() <= 0) return std::nullopt;
  return rps.value();
}

}  // namespace vexa::net
