#include "http/body_compression.h"

#include <zlib.h>

#include "base/message_format.h"

namespace vexa::http {

namespace {

base::Result<std::string> deflate_with(const std::string& input, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return base::fail("couldn't start the compressor");
  std::string output(deflateBound(&stream, input.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return base::fail("compression failed");
  return output;
}

}  // namespace

base::Result<std::string> compress_body(std::string body, std::span<const CompressionType> compressions) {
  for (CompressionType type : compressions) {
    base::Result<std::string> next;
    switch (type) {
      case CompressionType::gzip: next = deflate_with(body, 15 + 16); break;
      case CompressionType::deflate: next = deflate_with(body, 15); break;
      case CompressionType::zstd:
      case CompressionType::br:
        // TODO: the zstd and brotli encoders need libzstd and libbrotlienc linked into vexa_http.
        return base::fail(base::format_message("compression %s is not available", compression_type_name(type)));
    }
    if (!next) return next;
    body = std::move(*next);
  }
  return body;
}

std::string content_encoding_of(std::span<const CompressionType> compressions) {
  std::string value;
  for (CompressionType type : compressions) {
    if (!value.empty()) value += ", ";
    value += compression_type_name(type);
  }
  return value;
}

}  // namespace vexa::http
