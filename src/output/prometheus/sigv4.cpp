/*
 * Computes the two headers of an AWS Signature Version 4 request without sending anything. The URL
 * is split into host, path and query, which are normalized and joined with the method, time and
 * body hash into one canonical text. The hash of that text goes into a second text, which is
 * signed with a key derived from the secret. The server repeats the same steps, so a single
 * differing byte in either text, even a line break, makes the signature mismatch.
 */
#include "output/prometheus/sigv4.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/message_format.h"

namespace vexa::output {

namespace {

// Returns the 32 raw bytes, not text; callers pass them through hex() where the signature format
// wants digits.
std::string sha256(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// The result stays raw because it serves as the key of the next call when the signing key is
// derived; hex digits there would give another signature.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest.data(), &length);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// The loop variable is unsigned so that bytes from 0x80 up don't turn negative, and the width of
// two keeps leading zeros: byte 10 becomes "0a".
std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

// Percent-encoding of everything but the unreserved characters (and "/" in paths).
std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  for (unsigned char character : text) {
    // Escapes are not recognized here, so a "%20" already in the text becomes "%2520". Query parts
    // are therefore decoded before they get here, while the path is passed as it stands.
    if (std::isalnum(character) || character == '-' || character == '_' || character == '.' || character == '~' ||
        (keep_slash && character == '/')) {
      out.push_back(static_cast<char>(character));
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", character);
    }
  }
  return out;
}

// Query pairs sorted by encoded name then value, joined with "&". The query's own escapes are
// decoded first so that nothing is encoded twice.
std::string canonical_query(std::string_view query) {
  const auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
      // Only a "%" followed by two hex digits is an escape: "%4a" gives 4 * 16 + 10 = 74, the
      // letter "J". Any other "%" is kept and later encoded as "%25". A "+" is not read as a
      // space.
      if (text[index] == '%' && index + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[index + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[index + 2]))) {
        const auto digit = [](char character) {
          return std::isdigit(static_cast<unsigned char>(character))
                     ? character - '0'
                     : std::tolower(static_cast<unsigned char>(character)) - 'a' + 10;
        };
        out.push_back(static_cast<char>(digit(text[index + 1]) * 16 + digit(text[index + 2])));
        index += 2;
      } else {
        out.push_back(text[index]);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    const std::string_view pair = query.substr(0, ampersand);
    query = ampersand == std::string_view::npos ? std::string_view() : query.substr(ampersand + 1);
    // Empty pieces, as in "a=1&&b=2", add no pair. A name without "=" gets an empty value, so "a"
    // comes out as "a=".
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    pairs.emplace_back(uri_encode(decode(pair.substr(0, equals)), false),
                       equals == std::string_view::npos ? "" : uri_encode(decode(pair.substr(equals + 1)), false));
  }
  // Sorting comes after encoding because the order is defined on the encoded bytes; pairs with
  // equal names are ordered by value.
  std::ranges::sort(pairs);
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::string>>> sigv4_headers(
    const SigV4Credentials& credentials, std::string_view method, std::string_view url, std::string_view body,
    std::chrono::system_clock::time_point now) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return base::fail(base::format_message("not an absolute URL: %q", url));
  std::string_view rest = url.substr(scheme_end + 3);
  // A query may follow the host directly, so either character ends the host. The port, if there is
  // one, stays in the host and is signed with it; an empty path is signed as "/".
  const auto path_start = rest.find_first_of("/?");
  const std::string_view host = rest.substr(0, path_start);
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  const auto question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  if (path.empty()) path = "/";

  // Without rounding down to whole seconds the formatter would print a fraction: 12:30:45.678 has
  // to become "T123045Z".
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const std::string amz_date = fmt::format("{:%Y%m%dT%H%M%SZ}", seconds);
  const std::string date = amz_date.substr(0, 8);
  // Both signed headers stand in alphabetical order, and the empty line after them closes the
  // header list. With no query its line stays, but empty.
  const std::string canonical_request =
      fmt::format("{}\n{}\n{}\nhost:{}\nx-amz-date:{}\n\nhost;x-amz-date\n{}", method, uri_encode(path, true),
                  canonical_query(query), host, amz_date, hex(sha256(body)));
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, credentials.region, credentials.service);
  const std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, hex(sha256(canonical_request)));
  // Each step keys the next, which ties the key to one day, region and service. The parts and
  // their order must match the scope above.
  std::string key = hmac_sha256("AWS4" + credentials.secret_key, date);
  key = hmac_sha256(key, credentials.region);
  key = hmac_sha256(key, credentials.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string signature = hex(hmac_sha256(key, string_to_sign));
  // The time sent must be the very string that was signed, so it is reused and not formatted
  // again.
  return std::vector<std::pair<std::string, std::string>>{
      {"X-Amz-Date", amz_date},
      {"Authorization", fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders=host;x-amz-date, Signature={}",
                                    credentials.access_key, scope, signature)},
  };
}

}  // namespace vexa::output
