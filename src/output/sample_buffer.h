#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "output/output.h"

namespace vexa::output {

// Where outputs that flush periodically keep batches between flushes. Adding and taking are
// each one short critical section, so the manager's task never waits for a flush to finish.
class SampleBuffer {
 public:
  void add_metric_samples(const SampleBatch& batch);
  // Everything buffered so far (empty when nothing was); the buffer starts over, sized between
  // the last and the largest batch taken.
  SampleBatch get_buffered_samples();

 private:
  std::mutex m_mutex;
  SampleBatch m_buffer;
  std::size_t m_max_length = 0;
};

}  // namespace vexa::output
