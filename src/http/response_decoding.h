#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::http {

// Decodes a response body that is gzip- or deflate-encoded (in any stack, unknown and identity
// names skipped), and notices a stream that ends early, which curl's own decoders let pass.
class ResponseDecoder {
 public:
  // A decoder for the Content-Encoding value; nothing when the value names br or zstd (curl
  // decodes those) or nothing to decode.
  static std::optional<ResponseDecoder> for_content_encoding(std::string_view header_value);

  ResponseDecoder(ResponseDecoder&&) noexcept;
  ResponseDecoder& operator=(ResponseDecoder&&) noexcept;
  ~ResponseDecoder();

  // Decodes the next part of the body onto `output`; fails with the decoder's message.
  base::Status write(std::string_view input, std::string& output);
  // Fails with "unexpected EOF" when a stream did not reach its end.
  base::Status finish() const;

 private:
  struct Stage;
  ResponseDecoder() = default;
  std::vector<std::unique_ptr<Stage>> m_stages;
};

}  // namespace vexa::http
