// Threshold expressions from options and scripts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metrics/threshold_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::metrics::parse_threshold_expression(std::string_view(reinterpret_cast<const char*>(data), size));
  // The parsed result is dropped: a refused expression is a normal outcome, and only a crash or
  // hang counts.
  return 0;
}
