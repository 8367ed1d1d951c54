#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "http/http_request.h"

namespace vexa::http {

// Applies the compressions one after another, each on the previous output, at the default level
// ("deflate" writes the zlib format, "br" brotli, "zstd" one zstd frame).
base::Result<std::string> compress_body(std::string body, std::span<const CompressionType> compressions);

// The Content-Encoding value for the list: the names joined with ", ".
std::string content_encoding_of(std::span<const CompressionType> compressions);

}  // namespace vexa::http
