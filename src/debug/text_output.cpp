/*
 * Writes text to standard error, going on after a partial write and dropping the rest on failure.
 */
#include "debug/text_output.h"

#include <unistd.h>

namespace vexa::debug {

void StandardErrorOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vexa::debug
