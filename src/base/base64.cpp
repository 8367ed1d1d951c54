/*
 * Encodes bytes as base64 text and decodes it again, for the standard and the URL-safe alphabet,
 * with or without padding as the Base64Variant says. Both directions gather a group of 24 bits, as
 * three bytes or four digits, and treat a short last group separately. The decoder skips line
 * ends, and its errors give the offset in the input as received, with those line ends counted.
 */
#include "base/base64.h"

#include <array>

#include "base/message_format.h"

namespace vexa::base {

namespace {

constexpr std::string_view k_standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view k_url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t k_invalid = -1;

// Inverts an alphabet into a table indexed by byte, at compile time; bytes outside the alphabet
// keep k_invalid.
constexpr std::array<std::int8_t, 256> make_values(std::string_view alphabet) {
  std::array<std::int8_t, 256> values{};
  values.fill(k_invalid);
  for (std::size_t index = 0; index < alphabet.size(); ++index) {
    // Without the cast to unsigned char, a byte above 127 could become a negative index where char
    // is signed. The lookup in decode_base64 casts for the same reason.
    values[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
  }
  return values;
}

constexpr std::array<std::int8_t, 256> k_standard_values = make_values(k_standard);
constexpr std::array<std::int8_t, 256> k_url_safe_values = make_values(k_url_safe);

Error illegal_at(std::size_t offset) {
  return Error(format_message("illegal base64 data at input byte %d", static_cast<std::int64_t>(offset)));
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Variant variant) {
  const std::string_view alphabet = variant.url_safe ? k_url_safe : k_standard;
  std::string text;
  // Four digits for every started group of three bytes: 4 bytes reserve 8. Unpadded text may need
  // fewer.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8) | std::uint32_t{bytes[index + 2]};
    for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 0x3f];
  }
  const std::size_t left = bytes.size() - index;
  if (left == 0) return text;
  std::uint32_t group = std::uint32_t{bytes[index]} << 16;
  if (left == 2) group |= std::uint32_t{bytes[index + 1]} << 8;
  // One remaining byte fills two digits and two bytes fill three, with the unused low bits zero.
  // Padding then completes four characters: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  text += alphabet[(group >> 18) & 0x3f];
  text += alphabet[(group >> 12) & 0x3f];
  if (left == 2) text += alphabet[(group >> 6) & 0x3f];
  if (variant.padded) text.append(left == 2 ? 1 : 2, '=');
  return text;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64Variant variant) {
  const auto& values = variant.url_safe ? k_url_safe_values : k_standard_values;
  std::vector<std::uint8_t> bytes;
  // The extra 2 covers a short last group, which yields at most two bytes.
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int digits = 0;
  std::size_t offset = 0;
  for (; offset < text.size(); ++offset) {
    const char character = text[offset];
    if (character == '\r' || character == '\n') continue;
    if (character == '=') break;
    const std::int8_t value = values[static_cast<unsigned char>(character)];
    if (value == k_invalid) return fail(illegal_at(offset));
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++digits == 4) {
      bytes.push_back(static_cast<std::uint8_t>(group >> 16));
      bytes.push_back(static_cast<std::uint8_t>(group >> 8));
      bytes.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      digits = 0;
    }
  }
  // A lone digit cannot hold a whole byte.
  if (digits == 1) return fail(illegal_at(offset == text.size() ? offset - 1 : offset));
  if (offset < text.size()) {
    // Padding: only where a group is short, exactly enough of it, and nothing but line ends after.
    if (!variant.padded || digits == 0) return fail(illegal_at(offset));
    // Two or three digits are pending here, so two or one '=' must follow; line ends may stand
    // between them.
    int needed = 4 - digits;
    std::size_t at = offset;
    for (; at < text.size() && needed > 0; ++at) {
      if (text[at] == '\r' || text[at] == '\n') continue;
      if (text[at] != '=') return fail(illegal_at(at));
      --needed;
    }
    if (needed > 0) return fail(illegal_at(text.size()));
    // Further padding or data is refused: "TWE==" fails at offset 4.
    for (; at < text.size(); ++at) {
      if (text[at] != '\r' && text[at] != '\n') return fail(illegal_at(at));
    }
  } else if (digits != 0 && variant.padded) {
    // The padded variant does not accept a short group without its '=': "TWE" fails at offset 3.
    return fail(illegal_at(text.size()));
  }
  // Two digits hold 12 bits and three hold 18, so the first byte sits above 4 or 10 spare bits.
  // For "TWE=" the group is 79236: shifted by 10 it gives 77 ('M'), and shifted by 2, its low byte
  // is 97 ('a').
  if (digits >= 2) bytes.push_back(static_cast<std::uint8_t>(group >> (digits == 2 ? 4 : 10)));
  if (digits == 3) bytes.push_back(static_cast<std::uint8_t>(group >> 2));
  return bytes;
}

}  // namespace vexa::base
