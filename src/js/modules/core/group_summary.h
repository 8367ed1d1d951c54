#pragma once

#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/logger.h"
#include "js/modules/core/group_tree.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"

namespace vexa::js::modules {

// The run's tree of groups and checks, rebuilt from the `checks` and `group_duration` samples that
// carry a `group` tag. An internal output: started and stopped with the outputs, read by the
// end-of-test summary and the control API (during the run too).
class GroupSummary {
 public:
  using Batch = std::vector<metrics::SampleContainerPtr>;
  static constexpr std::size_t k_queue_capacity = 1000;

  explicit GroupSummary(base::Logger& logger);
  // Stops when still running.
  ~GroupSummary();
  GroupSummary(const GroupSummary&) = delete;
  GroupSummary& operator=(const GroupSummary&) = delete;

  std::string_view description() const { return "Internal Group Summary output"; }
  // Starts the reading task.
  base::Status start();
  // Queues the batch, waiting while the queue is full (back-pressure for whoever feeds it).
  void add_metric_samples(Batch batch);
  // Closes the queue and waits until every queued batch was handled.
  base::Status stop();
  // The root group (empty name, no parent).
  Group& group() { return *m_root; }

 private:
  void read_batches();
  void handle(const metrics::Sample& sample);

  base::Logger& m_logger;
  std::unique_ptr<Group> m_root;
  base::Channel<Batch> m_batches{k_queue_capacity};
  std::thread m_reader;
};

}  // namespace vexa::js::modules
