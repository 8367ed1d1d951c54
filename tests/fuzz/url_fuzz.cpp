// URLs from scripts, redirects and module specifiers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/parsed_url.h"
#include "loader/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexa::http::parse_url(text);
  // Only a URL that the loader's parser accepts is turned back into text, so to_string works on
  // parsed parts.
  if (auto url = vexa::loader::parse_url(text)) (void)url->to_string();
  return 0;
}
