#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "js/engine/binding.h"
#include "js/engine/vu_fiber.h"
#include "js/modules/websockets/socket_samples.h"
#include "websocket/connection.h"

namespace vexa::js::modules::ws {

// What the connection and the timers hand to `connect`'s loop. Filled on the worker's thread
// (the context's end is posted there first); the parked VU is resumed by the first arrival.
struct LegacyEvent {
  enum class Kind : std::uint8_t { message, ping, pong, read_end, write_failed, timer, context_done };
  Kind kind = Kind::message;
  websocket::MessageType type = websocket::MessageType::text;
  std::string data;
  std::optional<websocket::ReadEnd> end;
  std::optional<base::Error> error;
  std::uint64_t timer = 0;
  metrics::SampleTime time{};
};

class LegacyMailbox {
 public:
  void push(LegacyEvent event) {
    m_events.push_back(std::move(event));
    if (m_parked) {
      ParkToken token = std::move(*m_parked);
      m_parked.reset();
      std::move(token).resume();
    }
  }
  std::optional<LegacyEvent> take() {
    if (m_events.empty()) return std::nullopt;
    LegacyEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
  }
  bool empty() const { return m_events.empty(); }
  void park_until_pushed(ParkToken token) { m_parked.emplace(std::move(token)); }
  void forget_park() { m_parked.reset(); }

 private:
  std::deque<LegacyEvent> m_events;
  std::optional<ParkToken> m_parked;
};

// The socket `connect` hands to the setup function; it lives for the one `connect` call.
class LegacySocket : public std::enable_shared_from_this<LegacySocket> {
 public:
  LegacySocket(boost::asio::io_context& io, std::shared_ptr<websocket::Connection> connection,
               std::shared_ptr<LegacyMailbox> mailbox, websockets::SocketSamples* samples)
      : m_io(io), m_connection(std::move(connection)), m_mailbox(std::move(mailbox)), m_samples(samples) {}

  static void bind(ClassBuilder<LegacySocket>& builder);

  // Runs the socket until it is closed: the loop of `connect` after the setup function.
  base::Status serve(JsLock& js, const base::Context& context);
  // Closes with the code once: the close frame (unless the peer's close already ended reading),
  // then the "close" handlers.
  base::Status close_with(JsLock& js, int code);
  // After the loop: waits for the peer's answer to our close frame (bounded by the connection's
  // close deadline), then drops the connection and the timers.
  void finish(JsLock& js);
  // Drops everything at once (the VU is being terminated).
  void abandon();
  base::Status fire(JsLock& js, const std::string& event, std::vector<v8::Local<v8::Value>> arguments);
  void start_reading();

 private:
  base::Status on(JsLock& js, const Arguments& arguments);
  base::Status send(JsLock& js, const Arguments& arguments);
  base::Status send_binary(JsLock& js, const Arguments& arguments);
  base::Status ping(JsLock& js);
  base::Status set_timeout(JsLock& js, const Arguments& arguments);
  base::Status set_interval(JsLock& js, const Arguments& arguments);
  base::Status close(JsLock& js, const Arguments& arguments);

  base::Status schedule(JsLock& js, const Arguments& arguments, bool repeat);
  void arm_timer(std::uint64_t id);
  void write(websocket::MessageType type, std::string data);
  base::Status handle(JsLock& js, LegacyEvent event);

  struct Timer {
    v8::Global<v8::Function> function;
    std::unique_ptr<boost::asio::steady_timer> timer;
    std::chrono::nanoseconds period{0};
    bool repeat = false;
  };

  boost::asio::io_context& m_io;
  std::shared_ptr<websocket::Connection> m_connection;
  std::shared_ptr<LegacyMailbox> m_mailbox;
  websockets::SocketSamples* m_samples;
  std::map<std::string, std::vector<v8::Global<v8::Function>>> m_handlers;
  std::map<std::uint64_t, Timer> m_timers;
  std::uint64_t m_next_timer = 0;
  std::map<std::string, metrics::SampleTime> m_ping_times;
  std::uint64_t m_ping_counter = 0;
  bool m_closed = false;
  bool m_read_ended = false;
  bool m_close_written = false;
  // After `connect` returned: the socket's methods do nothing.
  bool m_finished = false;
};

}  // namespace vexa::js::modules::ws
