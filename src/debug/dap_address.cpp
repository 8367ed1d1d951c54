/*
 * Splits a listen address at its last colon and checks the host before the port, returning the
 * first problem found as an error that quotes the whole text.
 */
#include "debug/dap_address.h"

#include <charconv>

#include "base/message_format.h"

namespace vexa::debug {

namespace {

base::Error address_error(std::string_view text, std::string_view problem) {
  return base::Error(base::format_message("address %s: %s", text, problem));
}

}  // namespace

base::Result<DapAddress> parse_dap_address(std::string_view text) {
  // The last colon is the one before the port: "[::1]:80" splits into "[::1]" and "80", while
  // "::1:80" leaves "::1", refused for its unbracketed colons.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return base::fail(address_error(text, "missing port in address"));
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return base::fail(address_error(text, "missing ']' in address"));
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return base::fail(address_error(text, "too many colons in address"));
  }
  // Runs on the host without its outer brackets, so it finds strays inside.
  if (host.find('[') != std::string_view::npos) return base::fail(address_error(text, "unexpected '[' in address"));
  if (host.find(']') != std::string_view::npos) return base::fail(address_error(text, "unexpected ']' in address"));

  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "80a".
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
    return base::fail(address_error(text, base::format_message("invalid port %q", port)));
  }
  return DapAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace vexa::debug
