#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::loader {

// A URL or a relative reference, split as RFC 3986 does. The path and query are kept in their
// escaped form: parsing percent-encodes spaces, bytes above 0x7f and other characters that may
// not appear in them, so to_string() is always a valid URL text.
struct Url {
  // Lower case; empty for a relative reference.
  std::string scheme;
  // Whether "//" and an authority (possibly empty, as in file:///a) follow the scheme.
  bool has_authority = false;
  // userinfo@host:port as written.
  std::string authority;
  std::string path;
  // Without the leading "?"; absent when the text had no "?".
  std::optional<std::string> query;
  // Without the leading "#".
  std::optional<std::string> fragment;

  std::string to_string() const;
  // The path with its percent escapes decoded; fails on a malformed escape.
  base::Result<std::string> unescaped_path() const;
  // The authority without user information.
  std::string host() const;
  // This URL with the path cut after its last "/", and no query or fragment.
  Url directory() const;
  // The target of a reference taken relative to this URL (RFC 3986 section 5.2).
  Url resolve(const Url& reference) const;

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL or a relative reference. Control characters and malformed percent
// escapes in the path are errors: `parse "TEXT": invalid URL escape "%zz"`.
base::Result<Url> parse_url(std::string_view text);

// The file URL of an absolute path, with the characters a URL path cannot hold escaped.
Url file_url(std::string_view absolute_path);

// Decodes %XX escapes; "+" stays as it is. Fails with `invalid URL escape "%zz"`.
base::Result<std::string> percent_unescape(std::string_view text);

// Escapes what may not appear literally in a URL path: "%", "?", "#", spaces, controls and
// bytes above 0x7f.
std::string escape_path(std::string_view path);

}  // namespace vexa::loader
