#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexa::output {

// Line-protocol lines bound for one write, and how many points they hold.
struct InfluxWrite {
  std::string body;
  std::size_t points = 0;
};

// Why a write failed: `kind` groups failures that are logged once ("connection", "HTTP 500"),
// `message` is what the first of them says. Neither ever holds a credential.
struct InfluxWriteFailure {
  std::string kind;
  std::string message;
};
using InfluxWriteResult = std::optional<InfluxWriteFailure>;

// Where writes go: the HTTP write endpoint or UDP datagrams. Each writer thread owns one.
class InfluxTransport {
 public:
  virtual ~InfluxTransport() = default;
  // Nothing on success.
  virtual InfluxWriteResult write(const std::string& body) = 0;
};
using InfluxTransportFactory = std::function<std::unique_ptr<InfluxTransport>()>;

// Hands writes to a few writer threads without ever making the caller wait for the server. While
// the writers are busy, new lines are appended to the newest waiting write (up to a body size),
// so a slow server gets fewer, larger requests; past a bound of waiting bytes, new writes are
// dropped and counted.
class InfluxWriteQueue {
 public:
  struct Limits {
    std::size_t max_body_bytes = std::size_t{4} << 20;
    std::size_t max_waiting_bytes = std::size_t{64} << 20;
    // How long close() keeps writing what is left before dropping it.
    std::chrono::milliseconds drain_time{std::chrono::seconds(30)};
  };
  struct Callbacks {
    // A write finished: its duration, points and the error when it failed. Runs on a writer thread.
    std::function<void(std::chrono::nanoseconds took, std::size_t points, const InfluxWriteResult& failure)> written;
    // Points dropped because too much was waiting, or left when the drain time ran out.
    std::function<void(std::size_t points)> dropped;
  };

  InfluxWriteQueue(std::size_t writers, InfluxTransportFactory make_transport, Limits limits, Callbacks callbacks);
  ~InfluxWriteQueue();
  InfluxWriteQueue(const InfluxWriteQueue&) = delete;
  InfluxWriteQueue& operator=(const InfluxWriteQueue&) = delete;

  // Never blocks on the server.
  void push(InfluxWrite write);
  // Writes what is waiting (until the drain time runs out) and joins the writers; idempotent.
  void close();
  std::size_t waiting_bytes() const;

 private:
  void run_writer(std::unique_ptr<InfluxTransport> transport);

  Limits m_limits;
  Callbacks m_callbacks;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<InfluxWrite> m_waiting;
  std::size_t m_waiting_bytes = 0;
  bool m_closing = false;
  std::chrono::steady_clock::time_point m_drain_deadline{};
  std::vector<std::thread> m_writers;
};

}  // namespace vexa::output
