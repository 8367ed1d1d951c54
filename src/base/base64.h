#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::base {

// Which of the four usual base64 forms: the standard or URL-safe alphabet, with or without '='.
struct Base64Variant {
  bool url_safe = false;
  bool padded = true;
};

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Variant variant = {});

// Strict decoding: a padded variant needs whole groups of four, an unpadded one refuses '=';
// line ends are skipped. Fails with "illegal base64 data at input byte N" (N counted from 0).
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64Variant variant = {});

}  // namespace vexa::base
