#pragma once

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/memory_file_system.h"
#include "metrics/metric.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "output/params.h"
#include "support/recording_logger.h"

namespace vexa::output::testing {

// Standard output captured in memory.
class MemoryTextWriter final : public TextWriter {
 public:
  // Writing and reading both take the mutex, so an output may write from another thread. text()
  // returns a copy, which stays valid once the lock is released.
  base::Status write(std::string_view text) override {
    std::lock_guard lock(m_mutex);
    m_text.append(text);
    return {};
  }
  std::string text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
};

// Output parameters over an in-memory disk, a recording logger and captured standard output.
struct ParamsFixture {
  // The member initialisers below run before this body, so the pointers copied here are already
  // set.
  ParamsFixture() {
    params.logger = logger;
    params.file_system = files;
    params.standard_output = standard_output;
    params.working_directory = "/work";
  }
  std::shared_ptr<test_support::RecordingLogger> logger = std::make_shared<test_support::RecordingLogger>();
  std::shared_ptr<base::MemoryFileSystem> files = std::make_shared<base::MemoryFileSystem>();
  std::shared_ptr<MemoryTextWriter> standard_output = std::make_shared<MemoryTextWriter>();
  Params params;
};

// 2024-01-01T00:00:00Z plus an offset.
inline metrics::SampleTime test_time(std::chrono::nanoseconds offset = {}) {
  return metrics::SampleTime(std::chrono::seconds(1704067200)) +
         std::chrono::duration_cast<metrics::SampleTime::duration>(offset);
}

inline metrics::SampleContainerPtr one_sample(metrics::Metric* metric, metrics::TagSet tags, double value,
                                              metrics::SampleTime time = test_time(), metrics::Metadata metadata = {}) {
  // Stays null for empty metadata, so such samples carry no metadata object at all.
  metrics::SharedMetadata shared;
  if (!metadata.empty()) shared = std::make_shared<const metrics::Metadata>(std::move(metadata));
  return std::make_shared<metrics::Sample>(metrics::TimeSeries{metric, tags}, time, value, std::move(shared));
}

// Inflates a gzip stream; fails the test's expectation with an empty text on a broken stream.
inline std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  // 15 selects the largest window, and adding 16 makes zlib accept only the gzip format.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  char chunk[4096];
  int result = Z_OK;
  // Each pass yields at most one chunk: 10000 bytes of text arrive as 4096, 4096 and 1808.
  // Truncated input ends the loop too, because inflate() reports an error once it can make no
  // progress.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? text : std::string();
}

}  // namespace vexa::output::testing
