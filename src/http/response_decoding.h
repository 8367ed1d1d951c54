#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::http {

// Decodes a response body by its Content-Encoding: gzip, deflate (zlib), br and zstd, stacked in
// any order; identity and names it does not know are skipped, so such a body arrives as sent.
// Notices a stream that ends early.
class ResponseDecoder {
 public:
  // A decoder for the Content-Encoding value; nothing when the value names nothing to decode.
  static std::optional<ResponseDecoder> for_content_encoding(std::string_view header_value);

  ResponseDecoder(ResponseDecoder&&) noexcept;
  ResponseDecoder& operator=(ResponseDecoder&&) noexcept;
  ~ResponseDecoder();

  // Decodes the next part of the body onto `output`; fails with the decoder's message.
  base::Status write(std::string_view input, std::string& output);
  // Fails with "unexpected EOF" when a stream did not reach its end.
  base::Status finish() const;

  struct Stage;

 private:
  ResponseDecoder() = default;
  std::vector<std::unique_ptr<Stage>> m_stages;
};

}  // namespace vexa::http
