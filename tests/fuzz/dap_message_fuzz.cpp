// What an IDE sends to the debug adapter: framing headers and message bodies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "debug/dap_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t offset = 0;
  // Small reads, so that headers and bodies arrive split as a socket may deliver them.
  vexa::debug::DapReader reader([&](char* buffer, std::size_t room) -> vexa::base::Result<std::size_t> {
    const std::size_t count = std::min({room, size - offset, std::size_t{7}});
    std::memcpy(buffer, data + offset, count);
    offset += count;
    return count;
  });
  for (int message = 0; message < 64; ++message) {
    if (!reader.read()) break;
  }
  return 0;
}
