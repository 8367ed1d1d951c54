#pragma once

#include <string>
#include <string_view>

#include "base/logger.h"

namespace vexa::js {

inline constexpr std::string_view k_commonjs_header = "(function(module, exports){";
inline constexpr std::string_view k_commonjs_footer = "\n})\n";

struct WrappedSource {
  std::string text;
  // Whether the source starts on the second line: it has a source-map comment, and its map must
  // then be shifted down one line (an inline map already is).
  bool lines_moved = false;
  // The warning already logged when an inline map could not be shifted; empty otherwise.
  std::string warning;
};

// Wraps a CommonJS source in a function of module and exports. Without a "//# sourceMappingURL="
// comment the source shares the header's line, so its line numbers stay as written; with one it
// starts on line 2 and an inline base64 map in the last such comment is shifted to match. When
// that shift fails, a warning naming the file is logged and the source is kept as it was.
WrappedSource wrap_commonjs(std::string_view source_text, std::string_view file_name, base::Logger& logger);

}  // namespace vexa::js
