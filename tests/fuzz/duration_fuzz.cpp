// Duration texts from options, scenarios and scripts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes have no terminating zero, so both parsers must go by the length of the view.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexa::base::parse_duration(text);
  (void)vexa::base::parse_plain_duration(text);
  return 0;
}
