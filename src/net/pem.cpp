/*
 * Extracts the BEGIN/END blocks of a PEM text in order. decode_pem_blocks finds a block's markers,
 * split_headers moves any header lines into the block and leaves a view of the body, and
 * decode_base64 turns that body into bytes. The scan stops at the first block that cannot be read
 * and returns the blocks gathered before it, so an error shows only as a shorter or empty result.
 */
#include "net/pem.h"

#include <array>
#include <cstdint>

#include "net/option_text.h"

namespace vexa::net {
namespace {

constexpr std::string_view k_begin = "-----BEGIN ";
constexpr std::string_view k_end = "-----END ";
constexpr std::string_view k_dashes = "-----";

int base64_value(char character) {
  if (character >= 'A' && character <= 'Z') return character - 'A';
  if (character >= 'a' && character <= 'z') return character - 'a' + 26;
  if (character >= '0' && character <= '9') return character - '0' + 52;
  if (character == '+') return 62;
  if (character == '/') return 63;
  return -1;
}

// Standard base64 with padding, blanks and line ends ignored.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string decoded;
  std::uint32_t buffer = 0;
  int bits = 0;
  int padding = 0;
  for (const char character : text) {
    if (character == ' ' || character == '\t' || character == '\r' || character == '\n') continue;
    if (character == '=') {
      ++padding;
      continue;
    }
    const int value = base64_value(character);
    // Data after padding, or a character outside the alphabet.
    if (value < 0 || padding > 0) return std::nullopt;
    // Each character adds six bits, and a byte leaves once eight are waiting. For "TQ==", 19 and
    // 16 make 1232 in twelve bits; shifting off the four spare bits gives 77, the letter M. Older
    // bits stay in buffer, but the 0xff mask removes them.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Six leftover bits cannot encode a byte; padding must complete the last group of four.
  if (bits >= 6 || padding > 2) return std::nullopt;
  return decoded;
}

// Splits "Name: value" header lines off the body; the headers end at the first blank line.
void split_headers(std::string_view content, PemBlock& block, std::string_view& body) {
  body = content;
  const auto first_line_end = content.find('\n');
  // A colon is not a base64 character, so a first line without one means that the content is all
  // body.
  if (content.substr(0, first_line_end).find(':') == std::string_view::npos) return;
  std::size_t position = 0;
  while (position < content.size()) {
    const auto line_end = content.find('\n', position);
    const auto line =
        trim_blanks(content.substr(position, line_end == content.npos ? content.npos : line_end - position));
    // Moved on before the blank-line test, so the body starts after the blank line, not at it.
    position = line_end == content.npos ? content.size() : line_end + 1;
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) break;
    block.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                               std::string(trim_blanks(line.substr(colon + 1))));
  }
  body = content.substr(position);
}

}  // namespace

std::vector<PemBlock> decode_pem_blocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::size_t position = 0;
  while (true) {
    const auto begin = text.find(k_begin, position);
    if (begin == std::string_view::npos) break;
    const auto type_start = begin + k_begin.size();
    const auto type_end = text.find(k_dashes, type_start);
    if (type_end == std::string_view::npos) break;
    const auto type = text.substr(type_start, type_end - type_start);
    if (type.find('\n') != std::string_view::npos) break;
    const auto content_start = type_end + k_dashes.size();
    // The END line must repeat the type, so an END line of another type does not close this block.
    const std::string end_line = std::string(k_end).append(type).append(k_dashes);
    const auto end = text.find(end_line, content_start);
    if (end == std::string_view::npos) break;

    PemBlock block;
    block.type = std::string(type);
    std::string_view body;
    // Trimming removes the line end after the BEGIN line, which would otherwise count as an empty
    // first line and hide the headers.
    split_headers(trim_blanks(text.substr(content_start, end - content_start)), block, body);
    auto bytes = decode_base64(body);
    if (!bytes) break;
    block.bytes = std::move(*bytes);
    blocks.push_back(std::move(block));
    position = end + end_line.size();
  }
  return blocks;
}

}  // namespace vexa::net
