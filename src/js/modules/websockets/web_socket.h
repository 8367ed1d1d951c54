#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "js/engine/binding.h"
#include "js/modules/websockets/socket_network.h"
#include "js/modules/websockets/socket_samples.h"
#include "js/modules/websockets/task_queue.h"
#include "websocket/dial.h"

namespace vexa::js::modules::websockets {

enum class ReadyState : std::uint8_t { connecting = 0, open = 1, closing = 2, closed = 3 };
enum class EventType : std::uint8_t { open, message, error, close, ping, pong };
inline constexpr std::size_t k_event_type_count = 6;

// What a WebSocket is made with: everything read from the constructor's arguments and the VU.
struct SocketSetup {
  // The URL as the script gave it (parsed); `text` is what scripts see, `masked` what tags and
  // logs see.
  websocket::DialRequest request;
  std::string text;
  std::string masked;
  metrics::TagsAndMeta tags;
  std::shared_ptr<SocketNetwork> network;
  metrics::SampleQueue* samples = nullptr;
  const metrics::BuiltinMetrics* builtin = nullptr;
  base::Logger* logger = nullptr;
  base::Context context = base::Context::background();
};

// One browser-style WebSocket. Script-visible state changes and every handler call happen on the
// VU's task, in steps queued through its TaskQueue; the connection's callbacks (on the same worker
// thread) only push samples and queue steps.
class WebSocket : public std::enable_shared_from_this<WebSocket> {
 public:
  explicit WebSocket(SocketSetup setup);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Binds the script object, registers the task queue and starts connecting.
  base::Status start(JsLock& js, v8::Local<v8::Object> object, boost::asio::io_context& io);
  // The runtime is going away: drop the connection without events.
  void abandon();

  static void bind(ClassBuilder<WebSocket>& builder);

 private:
  struct Listeners {
    v8::Global<v8::Function> on;
    std::vector<v8::Global<v8::Function>> list;
  };

  // Accessors and methods the script calls.
  int ready_state() const { return static_cast<int>(m_ready_state); }
  double buffered_amount() const { return static_cast<double>(m_buffered_amount); }
  std::string extensions() const { return m_extensions; }
  std::string protocol() const { return m_protocol; }
  std::string binary_type() const { return m_binary_type_arraybuffer ? "arraybuffer" : "blob"; }
  base::Status set_binary_type(JsLock& js, v8::Local<v8::Value> value);
  template <EventType Type>
  v8::Local<v8::Value> on_handler(JsLock& js);
  template <EventType Type>
  base::Status set_on_handler(JsLock& js, v8::Local<v8::Value> value);
  base::Status add_event_listener(JsLock& js, const Arguments& arguments);
  base::Status send(JsLock& js, const Arguments& arguments);
  base::Status ping(JsLock& js);
  base::Status close(JsLock& js, const Arguments& arguments);

  // Steps, on the VU's task.
  void on_dialled(websocket::DialResult result, metrics::SampleTime dial_start,
                  std::chrono::steady_clock::time_point dial_started);
  base::Status open_step(JsLock& js);
  base::Status message_step(JsLock& js, websocket::MessageType type, const std::string& data,
                            metrics::SampleTime received);
  base::Status pong_step(JsLock& js, const std::string& payload);
  base::Status read_end_step(JsLock& js, websocket::ReadEnd end);
  base::Status closed_with_error(JsLock& js, std::optional<base::Error> error);
  // Runs the `on` handler, then the listeners; the first failure stops the run.
  base::Status run_handlers(JsLock& js, EventType type, v8::Local<v8::Object> event);
  v8::Local<v8::Object> new_event(JsLock& js, EventType type, double timestamp);
  // Ends the connection and runs the closed step, for a failed open or message handler.
  base::Status fail_with(JsLock& js, base::Error error);

  // The connection's callbacks.
  void start_reading();
  void queue_written(websocket::MessageType type, std::size_t length, const base::Status& status);
  websocket::Connection::Written written_callback(websocket::MessageType type, std::size_t length);

  template <class Step>
  void queue_step(Step step);

  SocketSetup m_setup;
  SocketSamples m_samples;
  std::shared_ptr<TaskQueue> m_tasks;
  std::shared_ptr<websocket::Connection> m_connection;
  v8::Global<v8::Object> m_object;
  std::array<Listeners, k_event_type_count> m_listeners;
  std::map<std::string, metrics::SampleTime> m_ping_times;
  std::uint64_t m_ping_counter = 0;
  ReadyState m_ready_state = ReadyState::connecting;
  std::uint64_t m_buffered_amount = 0;
  bool m_binary_type_arraybuffer = false;
  std::string m_protocol;
  std::string m_extensions;
  std::uint16_t m_close_code = 0;
  std::string m_close_reason;
  std::chrono::steady_clock::time_point m_started;
  bool m_connected = false;
  std::optional<base::Context::CallbackId> m_context_watch;
};

}  // namespace vexa::js::modules::websockets
