#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::js::modules::html {

// A URL split into the parts link members give.
struct UrlParts {
  std::string href;
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  // The explicit port only; empty for the scheme's default.
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
};

// `reference` resolved against `base`; `base` alone when the reference is empty. Nothing when
// either does not parse.
std::optional<UrlParts> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace vexa::js::modules::html
