/*
 * Collects samples under a mutex and hands them over whole by swapping vectors.
 */
#include "output/sample_buffer.h"

#include <algorithm>

namespace vexa::output {

void SampleBuffer::add_metric_samples(const SampleBatch& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(m_mutex);
  m_buffer.insert(m_buffer.end(), batch.begin(), batch.end());
}

SampleBatch SampleBuffer::get_buffered_samples() {
  std::lock_guard lock(m_mutex);
  if (m_buffer.empty()) return {};
  SampleBatch taken;
  taken.swap(m_buffer);
  m_max_length = std::max(m_max_length, taken.size());
  // The maximum already includes this batch: taking 100 after a largest of 300 reserves 200.
  m_buffer.reserve((taken.size() + m_max_length) / 2);
  return taken;
}

}  // namespace vexa::output
