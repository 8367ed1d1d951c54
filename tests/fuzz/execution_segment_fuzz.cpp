// Execution segments and segment sequences from the command line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scenarios/execution_segment.h"
#include "scenarios/execution_segment_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both parsers get the same bytes, so an input found for one also exercises the other; neither
  // may count on a terminating zero.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexa::scenarios::parse_execution_segment(text);
  (void)vexa::scenarios::parse_execution_segment_sequence(text);
  return 0;
}
