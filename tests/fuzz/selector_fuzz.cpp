// CSS selectors that scripts hand to the HTML module.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "js/modules/html/selector_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::js::modules::html::parse_selector(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
