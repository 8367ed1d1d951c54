#pragma once
// The contract for the script module ("vexa/http"): the RFC 6265 cookie jar behind CookieJar
// objects and the VU's own jar. No public-suffix list: any domain a host is inside may be set.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "http/parsed_url.h"

namespace vexa::http {

// A cookie as a script's jar.set() or a Set-Cookie line describes it.
struct CookieSpec {
  std::string name;
  std::string value;
  // Empty: a host-only cookie for the URL's host.
  std::string domain;
  // Empty: the default path of the URL.
  std::string path;
  std::optional<std::chrono::system_clock::time_point> expires;
  // Seconds; a value of 0 or below deletes the cookie. Wins over `expires`.
  std::optional<std::int64_t> max_age;
  bool secure = false;
  bool http_only = false;
};

// Reads one Set-Cookie header value; nothing when it has no name=value pair.
std::optional<CookieSpec> parse_set_cookie(std::string_view line);
// Reads an RFC 1123 date ("Mon, 02 Jan 2006 15:04:05 GMT") and the other forms cookies use.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

// Thread-safe: a jar may serve requests of a batch at once.
class CookieJar {
 public:
  explicit CookieJar(const base::Clock& clock = base::RealClock::instance()) : m_clock(&clock) {}

  // Stores the cookies as if `url` had sent them; cookies the URL may not set are ignored.
  void set_cookies(const ParsedUrl& url, std::span<const CookieSpec> cookies);
  // The same for raw Set-Cookie header values.
  void set_cookies_from_headers(const ParsedUrl& url, std::span<const std::string> set_cookie_values);
  // The name/value pairs to send to `url`, longest path first, then oldest first.
  std::vector<std::pair<std::string, std::string>> cookies_for_url(const ParsedUrl& url) const;
  // Deletes every cookie that would be sent to `url`.
  void clear_for_url(const ParsedUrl& url);
  // Deletes the cookie of that name that `url` could have set.
  void delete_cookie(const ParsedUrl& url, std::string_view name);
  // Empties the jar.
  void clear();

 private:
  struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool host_only = true;
    bool secure = false;
    bool http_only = false;
    std::optional<std::chrono::system_clock::time_point> expires;
    std::chrono::system_clock::time_point created;
    std::uint64_t sequence = 0;
  };

  void store(const ParsedUrl& url, const CookieSpec& cookie, std::chrono::system_clock::time_point now);
  void drop_expired(std::chrono::system_clock::time_point now) const;

  const base::Clock* m_clock;
  mutable std::mutex m_mutex;
  mutable std::vector<StoredCookie> m_cookies;
  std::uint64_t m_next_sequence = 0;
};

}  // namespace vexa::http
