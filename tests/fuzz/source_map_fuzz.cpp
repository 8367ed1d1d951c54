// Source maps that come with scripts, inline or beside them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "js/engine/source_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexa::js::decode_inline_source_map(text);
  (void)vexa::js::find_source_mapping_url(text);
  // Text that is no source map ends here; only a parsed map is queried.
  auto map = vexa::js::SourceMap::parse(text);
  if (!map) return 0;
  // Looks up columns 0, 7, 14, 21, 28 and 35 on four lines, whether or not the map covers them.
  for (int line = 0; line < 4; ++line) {
    for (int column = 0; column < 40; column += 7) (void)map->lookup(line, column);
  }
  return 0;
}
