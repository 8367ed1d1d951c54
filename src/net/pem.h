#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::net {

// One "-----BEGIN TYPE----- ... -----END TYPE-----" block of a PEM text.
struct PemBlock {
  std::string type;
  // "Name: value" lines before the base64 body, such as "Proc-Type: 4,ENCRYPTED".
  std::vector<std::pair<std::string, std::string>> headers;
  // The decoded body.
  std::string bytes;
};

// Every well-formed block of the text, in order; text around and between blocks is skipped, and a
// block whose body is not base64 or that has no matching END line ends the scan.
std::vector<PemBlock> decode_pem_blocks(std::string_view text);

}  // namespace vexa::net
