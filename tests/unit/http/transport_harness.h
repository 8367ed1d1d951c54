#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http_transport.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "support/recording_logger.h"

namespace vexa::http::testing {

// One sample as a test reads it: metric name, value and tags.
struct SeenSample {
  std::string metric;
  double value = 0;
  std::map<std::string, std::string> tags;
};

// A transport on an io_context that the test thread runs, with a registry and a sample queue.
class TransportHarness {
 public:
  explicit TransportHarness(TransportOptions options = {}) : builtin(metrics::register_builtin_metrics(registry)) {
    options.samples = &queue;
    options.builtin_metrics = &builtin;
    options.logger = &logger;
    auto created = HttpTransport::create(io, std::move(options));
    if (!created) throw std::runtime_error(created.error().message());
    transport = std::move(*created);
  }

  HttpRequest request(std::string url) {
    HttpRequest request;
    auto parsed = make_request_url(std::move(url));
    if (!parsed) throw std::runtime_error(parsed.error().message);
    request.url = *parsed;
    request.tags_and_meta.tags = registry.root_tag_set();
    return request;
  }

  // Runs the loop until the request completes (at most 20 s, so a hang fails instead of blocking).
  HttpResult run(HttpRequest request) {
    std::optional<HttpResult> result;
    transport->start(std::move(request), [&](HttpResult done) { result = std::move(done); });
    run_until([&] { return result.has_value(); });
    return std::move(*result);
  }

  template <typename Done>
  void run_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    io.restart();
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the loop did not finish in time");
      // A loop with nothing to wait for stops; a name lookup off the thread may still post to it.
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(100));
    }
  }

  // Every sample pushed so far (drains the queue).
  std::vector<SeenSample> samples() {
    while (auto container = queue.try_receive()) {
      for (const metrics::Sample& sample : (*container)->sample_list())
        seen.push_back(SeenSample{sample.metric()->name(), sample.value, sample.tags().to_map()});
    }
    return seen;
  }
  std::vector<SeenSample> samples_of(std::string_view metric) {
    std::vector<SeenSample> found;
    for (const SeenSample& sample : samples())
      if (sample.metric == metric) found.push_back(sample);
    return found;
  }

  boost::asio::io_context io;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  metrics::SampleQueue queue{100000};
  test_support::RecordingLogger logger;
  std::unique_ptr<HttpTransport> transport;
  std::vector<SeenSample> seen;
};

}  // namespace vexa::http::testing
