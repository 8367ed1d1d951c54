/*
 * Cuts the middle out of a long UTF-8 text, counting in code points so that no multi-byte
 * character is split.
 */
#include "js/modules/metrics/shortened_text.h"

#include <cstddef>
#include <vector>

namespace vexa::js::modules {

namespace {

constexpr std::size_t k_kept_at_each_end = 50;
constexpr std::size_t k_longest_shown = 100;

// Continuation bytes have the form 10xxxxxx; of the two bytes C3 A9 only C3 counts.
bool starts_code_point(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U; }

}  // namespace

std::string shortened_text(std::string_view utf8) {
  // Byte offsets of every code point's start.
  std::vector<std::size_t> starts;
  for (std::size_t offset = 0; offset < utf8.size(); ++offset) {
    if (starts_code_point(utf8[offset])) starts.push_back(offset);
  }
  const std::size_t length = starts.size();
  if (length < k_longest_shown) return std::string(utf8);
  // With 120 code points this keeps 0 to 49, reports 20 omitted and resumes at 70.
  std::string text(utf8.substr(0, starts[k_kept_at_each_end]));
  text += "... omitting ";
  text += std::to_string(length - k_longest_shown);
  text += " characters ...";
  text += utf8.substr(starts[length - k_kept_at_each_end]);
  return text;
}

}  // namespace vexa::js::modules
