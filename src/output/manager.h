#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "base/ticker.h"
#include "metrics/sample_queue.h"
#include "output/output.h"

namespace vexa::output {

// Hands the run's samples to every output in batches and starts and stops the outputs in their
// creation order. One distribution task drains the sample queue; every 50 ms it gives the batch
// gathered so far (possibly empty) to each output, and the last batch once the queue is closed.
class Manager {
 public:
  static constexpr base::Duration k_distribution_period = std::chrono::milliseconds(50);

  // test_stop is called when an output demands that the test stop; the error then carries exit
  // code 105 and the abort reason output_error unless it already had others.
  Manager(std::vector<std::shared_ptr<Output>> outputs, std::shared_ptr<base::Logger> logger,
          TestRunStopCallback test_stop, base::TickerFactory make_ticker = base::make_real_ticker);
  // Closes the queue and joins the distribution task; stopping the outputs is finish()'s job.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the outputs in order, then the distribution task. When an output fails to start, the
  // ones started before it are stopped with that error, which is returned.
  base::Status start(metrics::SampleQueue queue);
  // Returns once the queue was closed and its last batch was delivered.
  void wait();
  // Closes the queue, so that no producer waits on it any more, waits for the last batch and
  // then stops every output with the run's error (none on success). Later calls do nothing.
  void finish(const std::optional<base::Error>& test_error);

  const std::vector<std::shared_ptr<Output>>& outputs() const { return m_outputs; }

 private:
  void distribute(metrics::SampleQueue queue, base::Ticker& ticker);
  void deliver(const SampleBatch& batch);
  void stop_outputs(std::size_t count, const std::optional<base::Error>& test_error);
  void join_distribution();

  std::vector<std::shared_ptr<Output>> m_outputs;
  std::shared_ptr<base::Logger> m_logger;
  TestRunStopCallback m_test_stop;
  base::TickerFactory m_make_ticker;

  std::optional<metrics::SampleQueue> m_queue;
  std::thread m_distribution;
  std::promise<void> m_distribution_done;
  std::shared_future<void> m_distribution_finished;
  std::once_flag m_join_once;
  std::once_flag m_finish_once;
};

}  // namespace vexa::output
