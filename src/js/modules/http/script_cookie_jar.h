#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/cookie_jar.h"
#include "js/engine/binding.h"

namespace vexa::js::modules::http {

// The script's CookieJar: `new http.CookieJar()` makes an empty jar of its own, http.cookieJar()
// gives the VU's. The jar itself stays hidden from scripts.
class ScriptCookieJar {
 public:
  ScriptCookieJar() : m_jar(std::make_shared<vexa::http::CookieJar>()) {}
  explicit ScriptCookieJar(std::shared_ptr<vexa::http::CookieJar> jar) : m_jar(std::move(jar)) {}

  const std::shared_ptr<vexa::http::CookieJar>& jar() const { return m_jar; }

  // Name to the values the jar would send to the URL.
  base::Result<std::map<std::string, std::vector<std::string>>> cookies_for_url(std::string url);
  // Stores one cookie as if the URL had set it; options: domain, path, expires, max_age, secure,
  // http_only (keys in any case).
  base::Status set(JsLock& js, std::string url, std::string name, std::string value, v8::Local<v8::Value> options);
  base::Status clear(std::string url);
  base::Status remove(std::string url, std::string name);

  static void bind(ClassBuilder<ScriptCookieJar>& builder) {
    builder.name("CookieJar")
        .constructor<>()
        .method<&ScriptCookieJar::cookies_for_url>("cookiesForURL")
        .method<&ScriptCookieJar::set>("set")
        .method<&ScriptCookieJar::clear>("clear")
        .method<&ScriptCookieJar::remove>("delete");
  }

 private:
  std::shared_ptr<vexa::http::CookieJar> m_jar;
};

}  // namespace vexa::js::modules::http
