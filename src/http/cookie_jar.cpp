/*
 * Keeps cookies and picks those that go with a request, by host, path, secure flag and expiry.
 * Set-Cookie lines pass through `parse_set_cookie` into a `CookieSpec`; `store` checks that
 * against the URL and adds, replaces or deletes an entry. `cookies_for_url` drops expired entries,
 * filters the rest and sorts them. `store` and `drop_expired` rely on their caller holding the
 * mutex, which the other jar methods take themselves.
 */
#include "http/cookie_jar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "http/header_list.h"
#include "net/ip_address.h"

namespace vexa::http {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// ASCII letters only, whatever the locale.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& character : result)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  return result;
}

// The whole text must be a number: "12x" and empty text give nothing.
std::optional<int> read_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// RFC 6265 section 5.1.3.
bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (host.size() <= domain.size() || !host.ends_with(domain)) return false;
  // The suffix must start at a label. For host "api.shop" (8 characters) and domain "shop" (4),
  // index 3 is a dot and matches; in "myshop" index 1 is 'y' and does not. An IP address matches
  // only when equal.
  return host[host.size() - domain.size() - 1] == '.' && !net::IpAddress::parse(host).has_value();
}

// RFC 6265 section 5.1.4.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // After the prefix test the request path is the longer one, so the index is in range. "/docs"
  // covers "/docs/a" but not "/docsx".
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// "/a/b" gives "/a"; "/a" and an empty path give "/".
std::string default_path(std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return "/";
  const std::size_t last_slash = url_path.rfind('/');
  if (last_slash == 0) return "/";
  return std::string(url_path.substr(0, last_slash));
}

}  // namespace

std::optional<SystemTime> parse_cookie_date(std::string_view text) {
  // RFC 6265 section 5.1.1: tokens in any order, found by their shape.
  static constexpr std::array<std::string_view, 12> k_months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
  std::size_t position = 0;
  const auto is_delimiter = [](char character) {
    // The colon is not a delimiter, so 07:28:00 stays one token; the hyphen is one, so parts
    // joined by hyphens come apart.
    return character == '\t' || (character >= ' ' && character <= '/') || (character >= ';' && character <= '@') ||
           (character >= '[' && character <= '`') || (character >= '{' && character <= '~');
  };
  while (position < text.size()) {
    while (position < text.size() && is_delimiter(text[position])) ++position;
    std::size_t end = position;
    while (end < text.size() && !is_delimiter(text[end])) ++end;
    const std::string_view token = text.substr(position, end - position);
    position = end;
    if (token.empty()) continue;
    // Each part is taken once, by the first token that fits. With the tokens Wed, 21, Oct and 15,
    // Wed fits nothing and is passed over; the day is tried before the year, so 21 becomes the day
    // and 15 is left for the year.
    if (hour < 0 && token.find(':') != std::string_view::npos) {
      const std::size_t first = token.find(':');
      const std::size_t second_colon = token.find(':', first + 1);
      if (second_colon != std::string_view::npos) {
        const auto h = read_number(token.substr(0, first));
        const auto m = read_number(token.substr(first + 1, second_colon - first - 1));
        const auto s = read_number(token.substr(second_colon + 1));
        if (h && m && s) {
          hour = *h;
          minute = *m;
          second = *s;
          continue;
        }
      }
    }
    if (day < 0 && token.size() <= 2 && read_number(token)) {
      day = *read_number(token);
      continue;
    }
    if (month < 0 && token.size() >= 3) {
      const std::string prefix = lower(token.substr(0, 3));
      const auto found = std::find(k_months.begin(), k_months.end(), prefix);
      if (found != k_months.end()) {
        month = static_cast<int>(found - k_months.begin());
        continue;
      }
    }
    if (year < 0 && token.size() >= 2 && token.size() <= 4 && read_number(token)) {
      year = *read_number(token);
      // 94 becomes 1994 and 15 becomes 2015; a three-digit year from 100 up stays as it is and
      // fails the 1601 check below.
      if (year >= 70 && year <= 99)
        year += 1900;
      else if (year >= 0 && year <= 69)
        year += 2000;
    }
  }
  // Minute and second are set together with the hour, so its test covers them.
  if (hour < 0 || day < 0 || month < 0 || year < 0) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&calendar));
}

std::optional<CookieSpec> parse_set_cookie(std::string_view line) {
  std::size_t end = line.find(';');
  const std::string_view pair = line.substr(0, end);
  // Only the first '=' splits: "a=b=c" is name a with value b=c.
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  CookieSpec cookie;
  cookie.name = std::string(trim(pair.substr(0, equals)));
  std::string_view value = trim(pair.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  cookie.value = std::string(value);
  if (cookie.name.empty()) return std::nullopt;
  // `end` is the semicolon before the next attribute, or npos after the last one.
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = line.find(';', start);
    const std::string_view attribute =
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t attribute_equals = attribute.find('=');
    const std::string key = lower(trim(attribute.substr(0, attribute_equals)));
    const std::string_view attribute_value =
        attribute_equals == std::string_view::npos ? std::string_view() : trim(attribute.substr(attribute_equals + 1));
    if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.http_only = true;
    } else if (key == "domain") {
      std::string_view domain = attribute_value;
      if (domain.starts_with('.')) domain.remove_prefix(1);
      cookie.domain = lower(domain);
    } else if (key == "path") {
      if (attribute_value.starts_with('/')) cookie.path = std::string(attribute_value);
    } else if (key == "max-age") {
      std::int64_t seconds = 0;
      const auto [value_end, error] =
          std::from_chars(attribute_value.data(), attribute_value.data() + attribute_value.size(), seconds);
      // A malformed number leaves max_age as it was.
      if (error == std::errc() && value_end == attribute_value.data() + attribute_value.size())
        cookie.max_age = seconds;
    } else if (key == "expires") {
      // A date that can't be read clears the expiry, so without Max-Age the cookie has none.
      cookie.expires = parse_cookie_date(attribute_value);
    }
  }
  return cookie;
}

void CookieJar::store(const ParsedUrl& url, const CookieSpec& cookie, SystemTime now) {
  StoredCookie stored;
  stored.name = cookie.name;
  stored.value = cookie.value;
  stored.secure = cookie.secure;
  stored.http_only = cookie.http_only;
  if (cookie.domain.empty()) {
    stored.domain = url.host;
    stored.host_only = true;
  } else {
    const std::string domain = lower(cookie.domain.starts_with('.') ? cookie.domain.substr(1) : cookie.domain);
    // A host may set cookies for itself or a parent domain; others are dropped without an error.
    if (!domain_matches(url.host, domain)) return;
    stored.domain = domain;
    stored.host_only = false;
  }
  stored.path = cookie.path.empty() || !cookie.path.starts_with('/') ? default_path(url.path) : cookie.path;
  bool deletes = false;
  // Max-Age wins over Expires whatever their order in the header. Zero or less deletes.
  if (cookie.max_age) {
    if (*cookie.max_age <= 0)
      deletes = true;
    else
      stored.expires = now + std::chrono::seconds(*cookie.max_age);
  } else if (cookie.expires) {
    if (*cookie.expires <= now)
      deletes = true;
    else
      stored.expires = cookie.expires;
  }
  const auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const StoredCookie& existing) {
    // Name, domain and path identify a cookie; a new value or flag replaces the entry.
    return existing.name == stored.name && existing.domain == stored.domain && existing.path == stored.path;
  });
  if (deletes) {
    if (same != m_cookies.end()) m_cookies.erase(same);
    return;
  }
  if (same != m_cookies.end()) {
    // A replaced cookie keeps its place in the sending order.
    stored.created = same->created;
    stored.sequence = same->sequence;
    *same = std::move(stored);
    return;
  }
  stored.created = now;
  stored.sequence = m_next_sequence++;
  m_cookies.push_back(std::move(stored));
}

void CookieJar::drop_expired(SystemTime now) const {
  // Entries without an expiry stay until they are deleted or cleared. The method is const because
  // `cookies_for_url`, itself const, cleans up before it reads.
  std::erase_if(m_cookies, [now](const StoredCookie& cookie) { return cookie.expires && *cookie.expires <= now; });
}

void CookieJar::set_cookies(const ParsedUrl& url, std::span<const CookieSpec> cookies) {
  const SystemTime now = m_clock->wall_now();
  std::lock_guard lock(m_mutex);
  // One lock covers the batch, so a reader sees all of it or none.
  for (const CookieSpec& cookie : cookies) store(url, cookie, now);
}

void CookieJar::set_cookies_from_headers(const ParsedUrl& url, std::span<const std::string> set_cookie_values) {
  const SystemTime now = m_clock->wall_now();
  std::lock_guard lock(m_mutex);
  for (const std::string& line : set_cookie_values)
    if (auto cookie = parse_set_cookie(line)) store(url, *cookie, now);
}

std::vector<std::pair<std::string, std::string>> CookieJar::cookies_for_url(const ParsedUrl& url) const {
  const SystemTime now = m_clock->wall_now();
  std::lock_guard lock(m_mutex);
  // Must come before the pointers are collected, since erasing would leave them dangling; the lock
  // keeps them valid until the values are copied.
  drop_expired(now);
  std::vector<const StoredCookie*> matching;
  for (const StoredCookie& cookie : m_cookies) {
    const bool host_ok = cookie.host_only ? url.host == cookie.domain : domain_matches(url.host, cookie.domain);
    if (!host_ok || !path_matches(url.path, cookie.path)) continue;
    if (cookie.secure && !url.is_https()) continue;
    matching.push_back(&cookie);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const StoredCookie* left, const StoredCookie* right) {
    // Longer paths go first, so "/docs" precedes "/"; among equals the older entry leads.
    if (left->path.size() != right->path.size()) return left->path.size() > right->path.size();
    return left->sequence < right->sequence;
  });
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(matching.size());
  for (const StoredCookie* cookie : matching) pairs.emplace_back(cookie->name, cookie->value);
  return pairs;
}

void CookieJar::clear_for_url(const ParsedUrl& url) {
  const SystemTime now = m_clock->wall_now();
  std::lock_guard lock(m_mutex);
  std::erase_if(m_cookies, [&](const StoredCookie& cookie) {
    // The same tests as in `cookies_for_url`, so the cookies that would be sent to this URL are
    // the ones that match; a secure cookie survives a clear through http.
    const bool host_ok = cookie.host_only ? url.host == cookie.domain : domain_matches(url.host, cookie.domain);
    const bool secure_ok = !cookie.secure || url.is_https();
    return host_ok && secure_ok && path_matches(url.path, cookie.path);
  });
  drop_expired(now);
}

void CookieJar::delete_cookie(const ParsedUrl& url, std::string_view name) {
  CookieSpec deletion;
  deletion.name = std::string(name);
  // A negative age makes `store` delete. The spec names no domain or path, so they come from the
  // URL: for "/shop/cart" the entry with path "/shop" goes and one with path "/" stays.
  deletion.max_age = -1;
  const SystemTime now = m_clock->wall_now();
  std::lock_guard lock(m_mutex);
  store(url, deletion, now);
}

void CookieJar::clear() {
  std::lock_guard lock(m_mutex);
  m_cookies.clear();
}

}  // namespace vexa::http
