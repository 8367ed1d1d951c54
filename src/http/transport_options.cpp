/*
 * Decides HTTP/2 support by searching a comma-separated list for the exact entry "http2client=0",
 * ignoring spaces around entries; a null or empty value leaves HTTP/2 offered.
 */
#include "http/transport_options.h"

#include <algorithm>
#include <string_view>

namespace vexa::http {

Http2Support http2_support_from_environment(const char* runtime_debug_value) {
  if (runtime_debug_value == nullptr) return Http2Support::offered;
  std::string_view rest = runtime_debug_value;
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    std::string_view entry = rest.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "http2client=0") return Http2Support::disabled;
    // The last entry has no comma, so comma + 1 would pass the end; the clamp empties `rest` and
    // ends the loop.
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return Http2Support::offered;
}

}  // namespace vexa::http
