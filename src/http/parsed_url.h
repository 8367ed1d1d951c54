#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::http {

// An absolute URL split into parts (curl's URL parser underneath).
struct ParsedUrl {
  // Lower case: "http", "https".
  std::string scheme;
  std::string user;
  std::string password;
  // Lower case; an IPv6 literal without brackets.
  std::string host;
  // The explicit port, else the scheme's default (0 when the scheme has none).
  std::uint16_t port = 0;
  // Starts with "/".
  std::string path = "/";
  // Without the "?"; empty when none.
  std::string query;
  // The whole URL as the parser normalised it, credentials included.
  std::string text;

  bool is_https() const { return scheme == "https"; }
  bool has_credentials() const { return !user.empty() || !password.empty(); }
  // "host" or "host:port" as a Host header writes it (the port only when not the default).
  std::string authority() const;
  // The URL without user information.
  std::string text_without_credentials() const;

  bool operator==(const ParsedUrl&) const = default;
};

// Fails with the parser's reason ("Bad scheme", "No host part in the URL"...). A test's requests
// repeat a few URLs, so the last texts parsed on this thread are kept and answered from memory.
base::Result<ParsedUrl> parse_url(std::string_view text);
// A Location header resolved against the URL it came from.
base::Result<ParsedUrl> resolve_url(const ParsedUrl& base, std::string_view reference);

}  // namespace vexa::http
