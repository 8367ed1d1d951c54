/*
 * Checks the spelling of host patterns by stripping the optional port and wildcard and then
 * testing the rest label by label. Nothing is resolved or matched here.
 */
#include "net/hostname_pattern.h"

namespace vexa::net {
namespace {

bool is_alphanumeric(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9');
}

bool is_valid_label(std::string_view label) {
  // Testing both ends first means a hyphen can only pass inside a label: "a-b" is valid, "-a" is
  // not.
  if (label.empty() || !is_alphanumeric(label.front()) || !is_alphanumeric(label.back())) return false;
  for (const char character : label) {
    if (!is_alphanumeric(character) && character != '-') return false;
  }
  return true;
}

}  // namespace

bool is_valid_hostname_pattern(std::string_view pattern) {
  if (pattern.starts_with('*')) {
    pattern.remove_prefix(1);
    if (pattern.starts_with('.')) pattern.remove_prefix(1);
  }
  // The empty pattern, "*" and "*." all end here as valid.
  if (pattern.empty()) return true;
  while (true) {
    const auto dot = pattern.find('.');
    // A trailing or doubled dot leaves an empty label, which fails.
    if (!is_valid_label(pattern.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    pattern.remove_prefix(dot + 1);
  }
}

bool is_valid_host_pattern(std::string_view pattern) {
  const auto colon = pattern.find(':');
  if (colon != std::string_view::npos) {
    const auto port = pattern.substr(colon + 1);
    // Only the digit count is limited, so "api.test:99999" passes.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    pattern = pattern.substr(0, colon);
  }
  return is_valid_hostname_pattern(pattern);
}

}  // namespace vexa::net
