/*
 * Compresses a body in memory with zlib, brotli or zstd and builds the matching Content-Encoding
 * value. `compress_body` feeds each codec's output to the next; the codec helpers each allocate a
 * worst-case buffer, compress in one call and cut the buffer to the real size.
 */
#include "http/body_compression.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>

namespace vexa::http {

namespace {

base::Result<std::string> deflate_with(const std::string& input, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return base::fail("couldn't start the compressor");
  // Room for the worst case, so that one deflate call with Z_FINISH can end the stream.
  std::string output(deflateBound(&stream, input.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  // Freed before the status is checked, so the failing path releases the compressor too.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return base::fail("compression failed");
  return output;
}

// Quality 6: the usual default of brotli writers, far cheaper per request than the library's 11.
constexpr int k_brotli_quality = 6;

base::Result<std::string> brotli_compress(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) return base::fail("brotli: the body is too large to compress");
  std::string output(size, '\0');
  // `size` goes in as the capacity and comes back as the length written.
  if (BrotliEncoderCompress(k_brotli_quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                            reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                            reinterpret_cast<std::uint8_t*>(output.data())) != BROTLI_TRUE)
    return base::fail("brotli: compression failed");
  output.resize(size);
  return output;
}

base::Result<std::string> zstd_compress(const std::string& input) {
  std::string output(ZSTD_compressBound(input.size()), '\0');
  const std::size_t size = ZSTD_compress(output.data(), output.size(), input.data(), input.size(), ZSTD_CLEVEL_DEFAULT);
  // One return value carries either the length or an error code, so it must be tested before the
  // resize.
  if (ZSTD_isError(size)) return base::fail(std::string("zstd: ") + ZSTD_getErrorName(size));
  output.resize(size);
  return output;
}

}  // namespace

base::Result<std::string> compress_body(std::string body, std::span<const CompressionType> compressions) {
  for (CompressionType type : compressions) {
    base::Result<std::string> next;
    switch (type) {
      // Window bits of 15 mean a 32 KiB window with a zlib wrapper; adding 16 selects the gzip
      // wrapper.
      case CompressionType::gzip: next = deflate_with(body, 15 + 16); break;
      case CompressionType::deflate: next = deflate_with(body, 15); break;
      case CompressionType::zstd: next = zstd_compress(body); break;
      case CompressionType::br: next = brotli_compress(body); break;
    }
    if (!next) return next;
    body = std::move(*next);
  }
  return body;
}

// Names stand in the order of application, as Content-Encoding requires; an empty list gives an
// empty string.
std::string content_encoding_of(std::span<const CompressionType> compressions) {
  std::string value;
  for (CompressionType type : compressions) {
    if (!value.empty()) value += ", ";
    value += compression_type_name(type);
  }
  return value;
}

}  // namespace vexa::http
