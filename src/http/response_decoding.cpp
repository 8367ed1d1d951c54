#include "http/response_decoding.h"

#include <zlib.h>

#include <array>

#include "http/header_list.h"

namespace vexa::http {

struct ResponseDecoder::Stage {
  z_stream stream{};
  bool gzip = false;
  bool ended = false;

  explicit Stage(bool is_gzip) : gzip(is_gzip) { inflateInit2(&stream, is_gzip ? 15 + 16 : 15); }
  ~Stage() { inflateEnd(&stream); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  base::Status write(std::string_view input, std::string& output) {
    std::array<char, 16384> buffer{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    while (stream.avail_in > 0) {
      if (ended) {
        // Another gzip member follows (a multi-member stream); anything after zlib data is ignored.
        if (!gzip) return {};
        inflateReset(&stream);
        ended = false;
      }
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      output.append(buffer.data(), buffer.size() - stream.avail_out);
      if (status == Z_STREAM_END) {
        ended = true;
        continue;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return base::fail(stream.msg != nullptr ? std::string(stream.msg) : std::string("invalid compressed data"));
      }
      if (status == Z_BUF_ERROR && stream.avail_out != 0) break;
    }
    return {};
  }
};

std::optional<ResponseDecoder> ResponseDecoder::for_content_encoding(std::string_view header_value) {
  std::vector<bool> gzip_stages;
  std::string_view rest = header_value;
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    std::string_view name = rest.substr(0, comma);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (equals_ignoring_case(name, "br") || equals_ignoring_case(name, "zstd")) return std::nullopt;
    if (equals_ignoring_case(name, "gzip") || equals_ignoring_case(name, "x-gzip")) gzip_stages.push_back(true);
    else if (equals_ignoring_case(name, "deflate")) gzip_stages.push_back(false);
  }
  if (gzip_stages.empty()) return std::nullopt;
  ResponseDecoder decoder;
  // The last encoding applied is the first one undone.
  for (auto stage = gzip_stages.rbegin(); stage != gzip_stages.rend(); ++stage)
    decoder.m_stages.push_back(std::make_unique<Stage>(*stage));
  return decoder;
}

ResponseDecoder::ResponseDecoder(ResponseDecoder&&) noexcept = default;
ResponseDecoder& ResponseDecoder::operator=(ResponseDecoder&&) noexcept = default;
ResponseDecoder::~ResponseDecoder() = default;

base::Status ResponseDecoder::write(std::string_view input, std::string& output) {
  if (m_stages.size() == 1) return m_stages.front()->write(input, output);
  std::string current(input);
  for (std::size_t index = 0; index < m_stages.size(); ++index) {
    const bool last = index + 1 == m_stages.size();
    std::string next;
    if (auto status = m_stages[index]->write(current, last ? output : next); !status) return status;
    if (!last) current = std::move(next);
  }
  return {};
}

base::Status ResponseDecoder::finish() const {
  for (const auto& stage : m_stages)
    if (!stage->ended) return base::fail("unexpected EOF");
  return {};
}

}  // namespace vexa::http
