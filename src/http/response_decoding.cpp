/*
 * Undoes Content-Encoding on a body that arrives in pieces, with one stage per encoding built on
 * zlib, brotli or zstd. for_content_encoding turns the header value into stages ordered from the
 * last encoding applied to the first, and write passes each piece through them in that order, the
 * output of one being the input of the next. Stages keep their library state between calls, so a
 * piece may end anywhere in the compressed data. finish belongs after the last piece and asks each
 * stage whether its stream was complete.
 */
#include "http/response_decoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdint>

#include "http/header_list.h"

namespace vexa::http {

namespace {

// Decoded bytes pass through a stack buffer of this size. A larger result takes more turns of a
// stage's loop, so this does not limit the output.
constexpr std::size_t k_chunk = 16384;

enum class Encoding : std::uint8_t { gzip, deflate, br, zstd };

}  // namespace

// Defined here and only declared in the header, so that users of ResponseDecoder do not pull in
// the zlib, brotli and zstd headers.
struct ResponseDecoder::Stage {
  virtual ~Stage() = default;
  // Appends to `output` and keeps what it already holds. When it fails, bytes decoded before the
  // error may have been appended.
  virtual base::Status write(std::string_view input, std::string& output) = 0;
  // Whether the stream reached its end (a body cut short has not).
  virtual bool ended() const = 0;
};

namespace {

// zlib's internal state points back at its z_stream, so the object must stay at one address.
// Copying is deleted, and the decoder holds stages by pointer, so moving the decoder does not move
// them.
class ZlibStage final : public ResponseDecoder::Stage {
 public:
  // 15 is the largest window (32 KiB) and expects a zlib header; adding 16, which makes 31,
  // expects a gzip header and trailer instead.
  explicit ZlibStage(bool is_gzip) : m_gzip(is_gzip) { inflateInit2(&m_stream, is_gzip ? 15 + 16 : 15); }
  ~ZlibStage() override { inflateEnd(&m_stream); }
  ZlibStage(const ZlibStage&) = delete;
  ZlibStage& operator=(const ZlibStage&) = delete;

  base::Status write(std::string_view input, std::string& output) override {
    std::array<char, k_chunk> buffer;
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    m_stream.avail_in = static_cast<uInt>(input.size());
    while (m_stream.avail_in > 0) {
      if (m_ended) {
        // Another gzip member follows (a multi-member stream); anything after zlib data is ignored.
        if (!m_gzip) return {};
        // The reset waits until more bytes are there: a body that stops exactly after a member
        // stays ended, while one cut inside the next member does not. inflateReset keeps the gzip
        // setting.
        inflateReset(&m_stream);
        m_ended = false;
      }
      m_stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      m_stream.avail_out = static_cast<uInt>(buffer.size());
      const int status = inflate(&m_stream, Z_NO_FLUSH);
      output.append(buffer.data(), buffer.size() - m_stream.avail_out);
      if (status == Z_STREAM_END) {
        m_ended = true;
        continue;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return base::fail(m_stream.msg != nullptr ? std::string(m_stream.msg) : std::string("invalid compressed data"));
      }
      // No progress although there was room for output: zlib needs more input, so the rest waits
      // for the next call. With a full buffer the loop goes on with an empty one.
      if (status == Z_BUF_ERROR && m_stream.avail_out != 0) break;
    }
    return {};
  }
  bool ended() const override { return m_ended; }

 private:
  z_stream m_stream{};
  bool m_gzip = false;
  bool m_ended = false;
};

class BrotliStage final : public ResponseDecoder::Stage {
 public:
  BrotliStage() : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliStage() override {
    if (m_state != nullptr) BrotliDecoderDestroyInstance(m_state);
  }
  BrotliStage(const BrotliStage&) = delete;
  BrotliStage& operator=(const BrotliStage&) = delete;

  base::Status write(std::string_view input, std::string& output) override {
    if (m_state == nullptr) return base::fail("brotli: out of memory");
    std::array<std::uint8_t, k_chunk> buffer;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t available_in = input.size();
    // Runs on the decoder's result and not on the input left, because brotli may consume all input
    // and still hold output. NEEDS_MORE_OUTPUT matches none of the branches below and simply
    // repeats with a fresh buffer.
    while (!m_ended) {
      std::uint8_t* next_out = buffer.data();
      std::size_t available_out = buffer.size();
      const BrotliDecoderResult result =
          BrotliDecoderDecompressStream(m_state, &available_in, &next_in, &available_out, &next_out, nullptr);
      output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
      if (result == BROTLI_DECODER_RESULT_SUCCESS)
        m_ended = true;
      else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        break;
      else if (result == BROTLI_DECODER_RESULT_ERROR) {
        std::string_view reason = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state));
        while (!reason.empty() && reason.front() == '_') reason.remove_prefix(1);
        return base::fail("brotli: " + std::string(reason));
      }
    }
    // Bytes after the end of a brotli stream are ignored, as after zlib data.
    return {};
  }
  bool ended() const override { return m_ended; }

 private:
  BrotliDecoderState* m_state;
  bool m_ended = false;
};

class ZstdStage final : public ResponseDecoder::Stage {
 public:
  ZstdStage() : m_stream(ZSTD_createDStream()) {}
  ~ZstdStage() override { ZSTD_freeDStream(m_stream); }
  ZstdStage(const ZstdStage&) = delete;
  ZstdStage& operator=(const ZstdStage&) = delete;

  base::Status write(std::string_view input, std::string& output) override {
    if (m_stream == nullptr) return base::fail("zstd: out of memory");
    std::array<char, k_chunk> buffer;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    // Frames may follow each other; the body ends cleanly only at the end of a frame.
    while (in.pos < in.size || m_pending_output) {
      ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
      // The result is either an error code, 0 when a frame is fully decoded and flushed, or a
      // suggested size for the next input.
      const std::size_t hint = ZSTD_decompressStream(m_stream, &out, &in);
      if (ZSTD_isError(hint)) return base::fail(std::string("zstd: ") + ZSTD_getErrorName(hint));
      output.append(buffer.data(), out.pos);
      m_ended = hint == 0;
      // A full output buffer may leave decoded bytes inside the decoder.
      m_pending_output = out.pos == out.size;
      if (in.pos == in.size && !m_pending_output) break;
    }
    return {};
  }
  bool ended() const override { return m_ended; }

 private:
  ZSTD_DStream* m_stream;
  bool m_ended = false;
  bool m_pending_output = false;
};

std::optional<Encoding> encoding_named(std::string_view name) {
  if (equals_ignoring_case(name, "gzip") || equals_ignoring_case(name, "x-gzip")) return Encoding::gzip;
  if (equals_ignoring_case(name, "deflate")) return Encoding::deflate;
  if (equals_ignoring_case(name, "br")) return Encoding::br;
  if (equals_ignoring_case(name, "zstd")) return Encoding::zstd;
  return std::nullopt;
}

std::unique_ptr<ResponseDecoder::Stage> make_stage(Encoding encoding) {
  switch (encoding) {
    case Encoding::gzip: return std::make_unique<ZlibStage>(true);
    case Encoding::deflate: return std::make_unique<ZlibStage>(false);
    case Encoding::br: return std::make_unique<BrotliStage>();
    case Encoding::zstd: return std::make_unique<ZstdStage>();
  }
  return nullptr;
}

}  // namespace

std::optional<ResponseDecoder> ResponseDecoder::for_content_encoding(std::string_view header_value) {
  std::optional<ResponseDecoder> decoder;
  // The last encoding applied is the first one undone: walk the names from the end.
  std::string_view rest = header_value;
  // For "gzip, br" the first turn takes "br" and leaves "gzip", so the stages become br, then
  // gzip.
  while (!rest.empty()) {
    const std::size_t comma = rest.rfind(',');
    std::string_view name = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    const auto encoding = encoding_named(name);
    // The decoder is created only at the first known name, so "identity" or an empty value returns
    // nullopt rather than a decoder without stages.
    if (!encoding) continue;
    if (!decoder) decoder = ResponseDecoder();
    decoder->m_stages.push_back(make_stage(*encoding));
  }
  return decoder;
}

// Defaulted here and not in the header because destroying a unique_ptr<Stage> needs the complete
// Stage type.
ResponseDecoder::ResponseDecoder(ResponseDecoder&&) noexcept = default;
ResponseDecoder& ResponseDecoder::operator=(ResponseDecoder&&) noexcept = default;
ResponseDecoder::~ResponseDecoder() = default;

base::Status ResponseDecoder::write(std::string_view input, std::string& output) {
  if (m_stages.size() == 1) return m_stages.front()->write(input, output);
  // With several stages, each one's output is collected in `next` and becomes the following
  // stage's input; only the last stage writes to the caller's string. An intermediate result may
  // be empty when a stage has not yet seen enough input.
  std::string current(input);
  for (std::size_t index = 0; index < m_stages.size(); ++index) {
    const bool last = index + 1 == m_stages.size();
    std::string next;
    if (auto status = m_stages[index]->write(current, last ? output : next); !status) return status;
    if (!last) current = std::move(next);
  }
  return {};
}

// Checks every stage, since an outer stream can be complete while the one inside it was cut short.
// A stage that was never given a byte has not ended either, so an empty body fails here.
base::Status ResponseDecoder::finish() const {
  for (const auto& stage : m_stages)
    if (!stage->ended()) return base::fail("unexpected EOF");
  return {};
}

}  // namespace vexa::http
