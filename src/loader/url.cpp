/*
 * Splits URL text into components, resolves one URL against another by the rules of RFC 3986, and
 * converts between plain and percent-escaped paths. parse_url leaves the components escaped and
 * to_string joins them as they stand, so a caller that needs the plain path must unescape it.
 * file_url works the other way and expects a plain path; an escaped one would be escaped twice.
 */
#include "loader/url.h"

#include <cctype>

#include "base/message_format.h"

namespace vexa::loader {
namespace {

constexpr char k_hex_digits[] = "0123456789ABCDEF";

bool is_scheme_character(char character) {
  // Without the cast, a byte from 0x80 up could reach isalnum as a negative number, for which its
  // behaviour is undefined.
  return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '+' || character == '-' ||
         character == '.';
}

// Returns -1 for anything but a hex digit, which percent_unescape takes as a malformed escape.
int hex_value(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  out += k_hex_digits[byte >> 4];
  out += k_hex_digits[byte & 0x0f];
}

// Characters that can never appear literally in a URL component, whatever the component.
bool needs_escape_anywhere(unsigned char byte) {
  // Covers controls, the space and every byte of a non-ASCII UTF-8 character, so "é" becomes
  // "%C3%A9".
  if (byte <= 0x20 || byte >= 0x7f) return true;
  switch (byte) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

// Escapes the characters of a parsed component that may not appear literally; "%" is kept
// because the component's escapes are already part of it.
std::string normalize_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (needs_escape_anywhere(byte)) {
      append_escaped(out, byte);
    } else {
      out += character;
    }
  }
  return out;
}

// Moves the path from input to output segment by segment, settling dot segments at the front of
// the input. For "/a/b/../c", "/a" and "/b" are moved, then "/../c" shrinks to "/c" and "/b" is
// dropped, which gives "/a/c". Each turn shortens the input, so the loop ends.
std::string remove_dot_segments(std::string_view input_view) {
  std::string input(input_view);
  std::string output;
  const auto drop_last_segment = [&output] {
    const std::size_t slash = output.rfind('/');
    // With no segment left to drop, the output stays empty, so "/../../x" gives "/x" and cannot
    // climb above the root.
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.erase(0, 3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // A leading slash belongs to the segment being moved. Finding it again would give a length
      // of zero and an endless loop.
      const std::size_t end = input.find('/', input.front() == '/' ? 1 : 0);
      const std::size_t length = end == std::string::npos ? input.size() : end;
      output.append(input, 0, length);
      input.erase(0, length);
    }
  }
  return output;
}

// The reference replaces what follows the base's last slash: "/a/b.js" with "c.js" gives
// "/a/c.js". A host without a path needs the added "/", or the name would run into the host.
std::string merge_paths(const Url& base, std::string_view reference_path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(reference_path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(reference_path);
  return base.path.substr(0, slash + 1) + std::string(reference_path);
}

base::Error parse_error(std::string_view text, std::string_view reason) {
  return base::Error(base::format_message("parse %q: %s", text, reason));
}

}  // namespace

std::string Url::to_string() const {
  std::string text;
  text.reserve(scheme.size() + authority.size() + path.size() + 8);
  if (!scheme.empty()) text.append(scheme).append(":");
  if (has_authority) text.append("//").append(authority);
  text.append(path);
  // A query that is present but empty still gets its "?", so "/a?" survives parsing and printing.
  if (query) text.append("?").append(*query);
  if (fragment) text.append("#").append(*fragment);
  return text;
}

base::Result<std::string> Url::unescaped_path() const { return percent_unescape(path); }

// Leaves off the user information before the last "@" but keeps a port: "u@H:8080" gives "H:8080".
std::string Url::host() const {
  const std::size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}

Url Url::directory() const {
  Url result = *this;
  const std::size_t slash = path.rfind('/');
  result.path = slash == std::string::npos ? (has_authority ? "/" : "") : path.substr(0, slash + 1);
  result.query.reset();
  result.fragment.reset();
  return result;
}

// The reference takes over from the first component it has, in the order scheme, authority, path;
// the components before that come from this URL. The fragment is the reference's own in every
// case.
Url Url::resolve(const Url& reference) const {
  Url target;
  target.fragment = reference.fragment;
  if (!reference.scheme.empty()) {
    target = reference;
    target.path = remove_dot_segments(reference.path);
    return target;
  }
  target.scheme = scheme;
  if (reference.has_authority) {
    target.has_authority = true;
    target.authority = reference.authority;
    target.path = remove_dot_segments(reference.path);
    target.query = reference.query;
    return target;
  }
  target.has_authority = has_authority;
  target.authority = authority;
  if (reference.path.empty()) {
    target.path = path;
    // A reference without a path means this URL's own path: "?v=2" against "/a.js?v=1" gives
    // "/a.js?v=2", and an empty reference keeps "v=1".
    target.query = reference.query ? reference.query : query;
  } else if (reference.path.front() == '/') {
    target.path = remove_dot_segments(reference.path);
    target.query = reference.query;
  } else {
    target.path = remove_dot_segments(merge_paths(*this, reference.path));
    target.query = reference.query;
  }
  return target;
}

base::Result<Url> parse_url(std::string_view text) {
  for (char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7f) return base::fail(parse_error(text, "invalid control character in URL"));
  }
  Url url;
  std::string_view rest = text;

  const std::size_t scheme_end = rest.find_first_of(":/?#");
  // A colon ends a scheme only when it comes before any "/", "?" or "#": "a:b" has the scheme "a",
  // "./a:b" has none.
  if (scheme_end != std::string_view::npos && rest[scheme_end] == ':') {
    const std::string_view candidate = rest.substr(0, scheme_end);
    if (candidate.empty()) return base::fail(parse_error(text, "missing protocol scheme"));
    bool valid = std::isalpha(static_cast<unsigned char>(candidate.front())) != 0;
    for (char character : candidate) valid = valid && is_scheme_character(character);
    if (!valid) return base::fail(parse_error(text, "first path segment in URL cannot contain colon"));
    for (char character : candidate) {
      url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    rest.remove_prefix(scheme_end + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    for (char character : authority) {
      if (needs_escape_anywhere(static_cast<unsigned char>(character))) {
        return base::fail(parse_error(text, "invalid character in host name"));
      }
    }
    url.has_authority = true;
    url.authority = std::string(authority);
    rest.remove_prefix(authority.size());
  }

  // The fragment is cut off first because a "?" after "#" belongs to it: "/a#b?c" has the fragment
  // "b?c" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = normalize_component(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = normalize_component(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // Only the check matters and the unescaped text is dropped. Escapes in the query and fragment
  // are not checked, so file_system_path can still fail on them.
  if (base::Result<std::string> checked = percent_unescape(rest); !checked) {
    return base::fail(parse_error(text, checked.error().message()));
  }
  url.path = normalize_component(rest);
  return url;
}

Url file_url(std::string_view absolute_path) {
  Url url;
  url.scheme = "file";
  url.has_authority = true;
  url.path = escape_path(absolute_path);
  return url;
}

base::Result<std::string> percent_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] != '%') {
      out += text[index];
      continue;
    }
    // A "%" too close to the end counts as malformed instead of being read past the text.
    const int high = index + 1 < text.size() ? hex_value(text[index + 1]) : -1;
    const int low = index + 2 < text.size() ? hex_value(text[index + 2]) : -1;
    if (high < 0 || low < 0) {
      return base::fail(base::format_message("invalid URL escape %q", text.substr(index, 3)));
    }
    out += static_cast<char>(high * 16 + low);
    // Decoded characters are not looked at again, so "%2541" gives "%41" and not "A".
    index += 2;
  }
  return out;
}

std::string escape_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    // Unlike in normalize_component, "%" is escaped, because in a plain path it is an ordinary
    // character: "a%20b" becomes "a%2520b". A bare "?" or "#" would end the path when the URL is
    // parsed.
    if (needs_escape_anywhere(byte) || character == '%' || character == '?' || character == '#') {
      append_escaped(out, byte);
    } else {
      out += character;
    }
  }
  return out;
}

}  // namespace vexa::loader
