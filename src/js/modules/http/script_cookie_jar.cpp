/*
 * Carries a script's cookie calls over to the shared host jar. Every ScriptCookieJar method here
 * parses its URL first and returns the parse error before the jar is read or changed. set()
 * gathers the name, value and options into one CookieSpec and hands it to the jar only after the
 * options have been applied without error, so a rejected option stores nothing.
 */
#include "js/modules/http/script_cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/message_format.h"

namespace vexa::js::modules::http {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Applies one option of jar.set() to the cookie.
base::Status apply_cookie_option(JsLock& js, vexa::http::CookieSpec& cookie, std::string_view key,
                                 v8::Local<v8::Value> value) {
  // Keys must arrive in lower case, as set() passes them. A key that matches no branch is ignored
  // and still counts as success.
  if (key == "domain") {
    cookie.domain = js.text(value);
  } else if (key == "path") {
    cookie.path = js.text(value);
  } else if (key == "expires") {
    const std::string text = js.text(value);
    // An empty date leaves the expiry unset instead of failing as unparsable.
    if (text.empty()) return {};
    auto expires = vexa::http::parse_cookie_date(text);
    if (!expires) {
      return base::fail(base::format_message("unable to parse \"expires\" date string \"%s\": %w", text,
                                             base::Error("not a date like \"Mon, 02 Jan 2006 15:04:05 GMT\"")));
    }
    cookie.expires = *expires;
  } else if (key == "max_age") {
    double seconds = 0;
    // Converting an object can run the script's own valueOf, so the conversion itself may throw.
    if (!value->NumberValue(js.context).To(&seconds)) return base::fail("the script threw while reading max_age");
    // NaN and the infinities have no integer value to cast to, so they become 0; a fraction is cut
    // toward zero, 1.9 giving 1.
    cookie.max_age = std::isfinite(seconds) ? static_cast<std::int64_t>(seconds) : 0;
  } else if (key == "secure") {
    cookie.secure = value->BooleanValue(js.isolate);
  } else if (key == "http_only") {
    cookie.http_only = value->BooleanValue(js.isolate);
  }
  return {};
}

}  // namespace

base::Result<std::map<std::string, std::vector<std::string>>> ScriptCookieJar::cookies_for_url(std::string url) {
  auto parsed = vexa::http::parse_url(url);
  if (!parsed) return base::fail(parsed.error());
  std::map<std::string, std::vector<std::string>> cookies;
  // Cookies that share a name are collected under one key in the jar's order: a=1 and a=2 give a
  // with the list 1, 2.
  for (auto& [name, value] : m_jar->cookies_for_url(*parsed)) cookies[name].push_back(std::move(value));
  return cookies;
}

base::Status ScriptCookieJar::set(JsLock& js, std::string url, std::string name, std::string value,
                                  v8::Local<v8::Value> options) {
  auto parsed = vexa::http::parse_url(url);
  if (!parsed) return base::fail(parsed.error());
  vexa::http::CookieSpec cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  // Lower-casing the key here is what lets "Max_Age" reach the max_age branch.
  if (auto applied = for_each_own_property(js, options,
                                           [&](std::string_view key, v8::Local<v8::Value> option) {
                                             return apply_cookie_option(js, cookie, lower_case(std::string(key)),
                                                                        option);
                                           });
      !applied) {
    return applied;
  }
  m_jar->set_cookies(*parsed, std::span<const vexa::http::CookieSpec>(&cookie, 1));
  return {};
}

base::Status ScriptCookieJar::clear(std::string url) {
  auto parsed = vexa::http::parse_url(url);
  if (!parsed) return base::fail(parsed.error());
  m_jar->clear_for_url(*parsed);
  return {};
}

base::Status ScriptCookieJar::remove(std::string url, std::string name) {
  auto parsed = vexa::http::parse_url(url);
  if (!parsed) return base::fail(parsed.error());
  // The URL is checked first, so a call with both a bad URL and an empty name reports the URL.
  if (name.empty()) return base::fail("cookie: is null");
  m_jar->delete_cookie(*parsed, name);
  return {};
}

}  // namespace vexa::js::modules::http
