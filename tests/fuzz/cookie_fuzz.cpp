// Set-Cookie headers from servers under test.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::http::parse_set_cookie(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
