// Requests per second and CPU per request of the HTTP transport alone (no script runtime) against
// a local keep-alive server. CPU time is this thread's, where curl and the transport run; the
// server's threads are not counted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <optional>

#include "http/http_transport.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "support/http_fixture_server.h"

namespace {

using namespace vexa;

// CPU time this thread has used, in microseconds.
double thread_cpu_microseconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct BenchTransport {
  explicit BenchTransport(metrics::SampleQueue& queue) : builtin(metrics::register_builtin_metrics(registry)) {
    http::TransportOptions options;
    options.samples = &queue;
    options.builtin_metrics = &builtin;
    transport = std::move(*http::HttpTransport::create(io, options));
  }
  http::HttpRequest request(const std::string& url) {
    http::HttpRequest request;
    request.url = *http::make_request_url(url);
    request.tags_and_meta.tags = registry.root_tag_set();
    return request;
  }
  boost::asio::io_context io;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  std::unique_ptr<http::HttpTransport> transport;
};

// `in_flight` requests at a time on one transport, each answered with a 100-byte body.
void BM_HttpTransportRequests(benchmark::State& state) {
  const auto in_flight = static_cast<int>(state.range(0));
  test_support::HttpFixtureServer server;
  server.respond("/", test_support::FixtureResponse{.body = std::string(100, 'b')});
  metrics::SampleQueue queue(1 << 20);
  BenchTransport bench(queue);
  const std::string url = server.base_url() + "/";
  std::int64_t completed = 0;
  const double cpu_before = thread_cpu_microseconds();
  for (auto _ : state) {
    int done = 0;
    for (int index = 0; index < in_flight; ++index) {
      bench.transport->start(bench.request(url), [&](http::HttpResult result) {
        ++done;
        if (!result || result->status != 200) state.SkipWithError("request failed");
      });
    }
    bench.io.restart();
    while (done < in_flight) bench.io.run_one();
    completed += in_flight;
    while (queue.try_receive()) {
    }
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(completed), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_request"] = (thread_cpu_microseconds() - cpu_before) / static_cast<double>(completed);
  state.SetItemsProcessed(completed);
}
BENCHMARK(BM_HttpTransportRequests)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
