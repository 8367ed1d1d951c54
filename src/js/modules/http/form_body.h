#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vexa::js::modules::http {

// A request body built from a script object, and the Content-Type that goes with it.
struct FormBody {
  std::string content;
  std::string content_type;
};

// "application/x-www-form-urlencoded": pairs sorted by key (a key's values keep their order),
// spaces as '+', everything but letters, digits and "-_.~" as %XX.
FormBody encode_url_form(std::vector<std::pair<std::string, std::string>> pairs);

// One part of a multipart form: a plain field, or a file when `filename` is set.
struct MultipartPart {
  std::string name;
  std::span<const std::uint8_t> content;
  bool is_file = false;
  std::string filename;
  std::string content_type;
};

// "multipart/form-data; boundary=B": each part with its Content-Disposition (names and file names
// quoted with backslash and double quote escaped) and, for files, its Content-Type.
FormBody encode_multipart_form(const std::vector<MultipartPart>& parts, std::string_view boundary);

// A fresh boundary: 30 bytes from the system's random source as 60 hex digits.
base::Result<std::string> new_multipart_boundary();

}  // namespace vexa::js::modules::http
