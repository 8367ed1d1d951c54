#include "output/manager.h"

#include <stdexcept>

#include "base/message_format.h"

namespace vexa::output {

Manager::Manager(std::vector<std::shared_ptr<Output>> outputs, std::shared_ptr<base::Logger> logger,
                 TestRunStopCallback test_stop, base::TickerFactory make_ticker)
    : m_outputs(std::move(outputs)),
      m_logger(logger ? std::move(logger) : std::make_shared<base::NullLogger>()),
      m_test_stop(std::move(test_stop)),
      m_make_ticker(std::move(make_ticker)),
      m_distribution_finished(m_distribution_done.get_future().share()) {}

Manager::~Manager() {
  if (m_queue) m_queue->close();
  join_distribution();
}

base::Status Manager::start(metrics::SampleQueue queue) {
  if (m_queue) throw std::logic_error("the output manager was started twice");
  m_logger->debug(base::format_message("Starting %d outputs...", m_outputs.size()));

  TestRunStopCallback demand_stop = [this](const base::Error& error) {
    if (!m_test_stop) return;
    m_test_stop(error.with_exit_code_if_none(base::ExitCode::aborted_externally)
                    .with_abort_reason_if_none(base::AbortReason::output_error));
  };
  for (std::size_t index = 0; index < m_outputs.size(); ++index) {
    Output& output = *m_outputs[index];
    output.set_test_run_stop_callback(demand_stop);
    if (auto started = output.start(); !started) {
      stop_outputs(index, started.error());
      return started;
    }
  }

  m_queue = queue;
  // The distributor drains on its own 50 ms tick; waking it for every container would cost a
  // thread switch per request. It is still woken early when the queue is half full.
  m_queue->wake_receivers_at(m_queue->capacity() / 2);
  // Made here rather than on the task, so that no tick can be given before the ticker exists.
  m_distribution = std::thread(
      [this, queue, ticker = m_make_ticker(k_distribution_period)]() mutable { distribute(queue, *ticker); });
  return {};
}

void Manager::distribute(metrics::SampleQueue queue, base::Ticker& ticker) {
  // Reused for every tick: outputs copy what they keep, so handing it over needs no new list.
  SampleBatch batch;
  batch.reserve(queue.capacity());
  base::Context tick = ticker.next_tick(base::Context::background());
  while (true) {
    // A waiting receive registers a wake-up on the tick; taking what is already queued first
    // keeps a busy queue free of that cost per container.
    auto container = queue.try_receive();
    if (!container && !tick.is_done()) container = queue.receive(tick);
    if (container) {
      batch.push_back(std::move(*container));
      if (!tick.is_done()) continue;
    }
    if (!tick.is_done()) break;  // closed and drained
    // Samples queued when the tick came belong to its batch; those sent meanwhile wait for the next.
    for (std::size_t queued = queue.size(); queued > 0; --queued) {
      auto waiting = queue.try_receive();
      if (!waiting) break;
      batch.push_back(std::move(*waiting));
    }
    deliver(batch);
    batch.clear();
    tick = ticker.next_tick(base::Context::background());
  }
  deliver(batch);
  m_distribution_done.set_value();
}

void Manager::deliver(const SampleBatch& batch) {
  for (const auto& output : m_outputs) output->add_metric_samples(batch);
}

void Manager::wait() {
  if (!m_queue) return;
  m_distribution_finished.wait();
}

void Manager::finish(const std::optional<base::Error>& test_error) {
  // Without a successful start there is nothing to stop: a failed start stopped what it started.
  if (!m_queue) return;
  std::call_once(m_finish_once, [&] {
    m_queue->close();
    join_distribution();
    stop_outputs(m_outputs.size(), test_error);
  });
}

void Manager::join_distribution() {
  std::call_once(m_join_once, [this] {
    if (m_distribution.joinable()) m_distribution.join();
  });
}

void Manager::stop_outputs(std::size_t count, const std::optional<base::Error>& test_error) {
  m_logger->debug(base::format_message("Stopping %d outputs...", count));
  for (std::size_t index = 0; index < count; ++index) {
    Output& output = *m_outputs[index];
    const base::Status stopped = output.stop_with_test_error(test_error);
    if (!stopped) {
      m_logger->error(base::format_message("Stopping output %d failed", index), {{"error", stopped.error().message()}});
    }
  }
}

}  // namespace vexa::output
