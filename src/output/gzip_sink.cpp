#include "output/gzip_sink.h"

#include <zlib.h>

#include <array>

#include "base/message_format.h"

namespace vexa::output {

namespace {

// zlib's window bits plus 16 ask for the gzip wrapper instead of the zlib one.
constexpr int k_gzip_window_bits = 15 + 16;
constexpr int k_memory_level = 8;

class GzipSink final : public ByteSink {
 public:
  explicit GzipSink(std::unique_ptr<ByteSink> inner) : m_inner(std::move(inner)) {}
  ~GzipSink() override {
    if (m_initialised) deflateEnd(&m_stream);
  }

  base::Status initialise() {
    const int result = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, k_gzip_window_bits, k_memory_level,
                                    Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
      return base::fail(base::format_message("gzip: cannot start compressing (zlib error %d)", result));
    m_initialised = true;
    return {};
  }

  base::Status write(std::string_view data) override {
    if (m_finished) return base::fail("gzip: write after close");
    return deflate_into_inner(data, Z_NO_FLUSH);
  }

  base::Status flush() override { return m_inner->flush(); }

  base::Status close() override {
    if (m_finished) return {};
    auto finished = deflate_into_inner({}, Z_FINISH);
    m_finished = true;
    deflateEnd(&m_stream);
    m_initialised = false;
    auto closed = m_inner->close();
    if (!finished) return finished;
    return closed;
  }

 private:
  base::Status deflate_into_inner(std::string_view data, int flush_mode) {
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_stream.avail_in = static_cast<uInt>(data.size());
    while (true) {
      m_stream.next_out = reinterpret_cast<Bytef*>(m_chunk.data());
      m_stream.avail_out = static_cast<uInt>(m_chunk.size());
      const int result = deflate(&m_stream, flush_mode);
      if (result == Z_STREAM_ERROR) return base::fail("gzip: compression failed");
      const std::size_t produced = m_chunk.size() - m_stream.avail_out;
      if (produced > 0) {
        if (auto written = m_inner->write({m_chunk.data(), produced}); !written) return written;
      }
      const bool drained = m_stream.avail_in == 0 && m_stream.avail_out != 0;
      if (flush_mode == Z_FINISH ? result == Z_STREAM_END : drained) return {};
    }
  }

  std::unique_ptr<ByteSink> m_inner;
  z_stream m_stream{};
  bool m_initialised = false;
  bool m_finished = false;
  std::array<char, 16 * 1024> m_chunk{};
};

}  // namespace

base::Result<std::unique_ptr<ByteSink>> make_gzip_sink(std::unique_ptr<ByteSink> inner) {
  auto sink = std::make_unique<GzipSink>(std::move(inner));
  if (auto initialised = sink->initialise(); !initialised) return std::unexpected(initialised.error());
  return std::unique_ptr<ByteSink>(std::move(sink));
}

}  // namespace vexa::output
