/*
 * Implements the script-visible WebSocket, from the dial through its events to the close. Network
 * callbacks arrive on the worker and mostly do no more than queue a step; the steps run on the
 * VU's event loop, where they change the state and call the script's handlers. The ready state
 * moves forward from connecting through open and closing to closed, and the steps check it before
 * acting. Failures, a peer's close and the end of reading all meet in closed_with_error, which
 * fires the last events and lets go of the script objects.
 */
#include "js/modules/websockets/web_socket.h"

#include <boost/asio/post.hpp>
#include <cstring>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/binding_properties.h"
#include "js/modules/websockets/blob.h"

namespace vexa::js::modules::websockets {

namespace {

using websocket::MessageType;

// The order has to match the EventType values, because they are cast to indexes into this table
// and back.
constexpr std::array<std::string_view, k_event_type_count> k_event_names = {"open",  "message", "error",
                                                                            "close", "ping",    "pong"};

std::string_view event_name(EventType type) { return k_event_names[static_cast<std::size_t>(type)]; }

// The match is exact, so "Open" is not found.
std::optional<EventType> event_type_named(std::string_view name) {
  for (std::size_t index = 0; index < k_event_names.size(); ++index)
    if (k_event_names[index] == name) return static_cast<EventType>(index);
  return std::nullopt;
}

double epoch_milliseconds(metrics::SampleTime time) {
  return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

constexpr std::uint16_t k_close_normal = 1000;
constexpr std::uint16_t k_close_going_away = 1001;

}  // namespace

// The samples are built from m_setup after the parameter has been moved into it, which relies on
// m_setup being declared before m_samples.
WebSocket::WebSocket(SocketSetup setup)
    : m_setup(std::move(setup)), m_samples(m_setup.samples, m_setup.builtin, m_setup.context) {}

WebSocket::~WebSocket() { abandon(); }

// Ends the socket without running any handlers. Resetting the watch keeps it from being removed a
// second time.
void WebSocket::abandon() {
  if (m_context_watch) {
    m_setup.context.remove_on_done(*m_context_watch);
    m_context_watch.reset();
  }
  if (m_connection) m_connection->shut_down();
}

// Wraps a step for the VU's loop. Only a weak pointer is queued, so a waiting step doesn't keep
// the socket alive, and it succeeds without effect once the socket is gone. The handle scope frees
// the local handles the step creates. Nothing is queued before start() has made the task queue.
template <class Step>
void WebSocket::queue_step(Step step) {
  if (!m_tasks) return;
  m_tasks->queue([weak = weak_from_this(), step = std::move(step)](JsLock& js) mutable -> base::Status {
    auto self = weak.lock();
    if (!self) return {};
    v8::HandleScope handle_scope(js.isolate);
    return step(*self, js);
  });
}

// The on... properties use one template instance for each event type, so a new event type needs an
// entry here as well as a name in k_event_names.
void WebSocket::bind(ClassBuilder<WebSocket>& builder) {
  builder.name("WebSocket")
      .getter<&WebSocket::ready_state>("readyState")
      .getter<&WebSocket::buffered_amount>("bufferedAmount")
      .getter<&WebSocket::extensions>("extensions")
      .getter<&WebSocket::protocol>("protocol")
      .getter<&WebSocket::binary_type, &WebSocket::set_binary_type>("binaryType")
      .getter<&WebSocket::on_handler<EventType::open>, &WebSocket::set_on_handler<EventType::open>>("onopen")
      .getter<&WebSocket::on_handler<EventType::message>, &WebSocket::set_on_handler<EventType::message>>("onmessage")
      .getter<&WebSocket::on_handler<EventType::error>, &WebSocket::set_on_handler<EventType::error>>("onerror")
      .getter<&WebSocket::on_handler<EventType::close>, &WebSocket::set_on_handler<EventType::close>>("onclose")
      .getter<&WebSocket::on_handler<EventType::ping>, &WebSocket::set_on_handler<EventType::ping>>("onping")
      .getter<&WebSocket::on_handler<EventType::pong>, &WebSocket::set_on_handler<EventType::pong>>("onpong")
      .method<&WebSocket::add_event_listener>("addEventListener")
      .method<&WebSocket::send>("send")
      .method<&WebSocket::ping>("ping")
      .method<&WebSocket::close>("close")
      .constant("CONNECTING", 0)
      .constant("OPEN", 1)
      .constant("CLOSING", 2)
      .constant("CLOSED", 3);
}

// Starts the dial and returns without waiting for it; the outcome arrives in on_dialled. The
// socket must already be owned by a shared_ptr, because the callbacks are built from
// weak_from_this().
base::Status WebSocket::start(JsLock& js, v8::Local<v8::Object> object, boost::asio::io_context& io) {
  EventLoop* loop = EventLoop::from(js.context);
  if (loop == nullptr) return base::fail("WebSocket needs the VU's event loop");
  m_tasks = TaskQueue::create(*loop);
  // This handle keeps the script's object alive while events may still come, even if the script
  // has dropped it. closed_with_error resets it.
  m_object.Reset(js.isolate, object);
  // Two clocks are read on purpose: the steady one measures durations and isn't affected by clock
  // changes, the system one stamps the samples.
  m_started = std::chrono::steady_clock::now();
  const metrics::SampleTime dial_start = std::chrono::system_clock::now();
  // The end of the iteration may come from any thread, and the VU's loop may no longer run: the
  // close is started on the worker, between the VU's turns, so it never waits for the script.
  m_context_watch = m_setup.context.on_done([&io, weak = weak_from_this()] {
    boost::asio::post(io, [weak] {
      auto self = weak.lock();
      // The state is tested when the posted work runs, not when the context ends. A socket still
      // connecting is left to start_reading, which checks the context itself.
      if (!self || self->m_ready_state != ReadyState::open || !self->m_connection) return;
      self->m_ready_state = ReadyState::closing;
      self->m_close_code = k_close_normal;
      self->m_connection->write_close(k_close_normal, "", self->written_callback(MessageType::close, 0));
    });
  });
  websocket::dial(io, m_setup.network->dialer, m_setup.network->tls, m_setup.request,
                  [weak = weak_from_this(), dial_start, started = m_started](websocket::DialResult result) {
                    // If the socket was destroyed during the dial, the result is dropped here.
                    if (auto self = weak.lock()) self->on_dialled(std::move(result), dial_start, started);
                  });
  return {};
}

// On the worker's thread, from the dial's completion.
void WebSocket::on_dialled(websocket::DialResult result, metrics::SampleTime dial_start,
                           std::chrono::steady_clock::time_point dial_started) {
  const double connecting =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dial_started).count();
  metrics::TagsAndMeta tags = dialled_tags(m_setup.tags, m_setup.network->system_tags, result);
  const metrics::SystemTagSet* enabled = &m_setup.network->system_tags;
  // An existing name tag also supplies the url tag. Without one the masked URL serves as both,
  // which keeps user information out of these two tags.
  if (const auto name = tags.tags.get("name")) {
    tags.set_system_tag_or_meta_if_enabled(enabled, metrics::SystemTag::url, std::string(*name));
  } else {
    tags.set_system_tag_or_meta_if_enabled(enabled, metrics::SystemTag::url, m_setup.masked);
    tags.set_system_tag_or_meta_if_enabled(enabled, metrics::SystemTag::name, m_setup.masked);
  }
  // The tags must be in place before connected(), which stamps its samples with the stored ones.
  m_samples.set_tags(tags);
  m_samples.connected(dial_start, connecting);
  if (!result.connection) {
    // The step has to be queued before close(), since a closed queue drops new tasks but still
    // runs those it already holds.
    queue_step([error = result.error.value_or(base::Error("dial failed"))](WebSocket& self, JsLock& js) {
      return self.closed_with_error(js, error);
    });
    m_tasks->close();
    return;
  }
  m_connection = std::move(result.connection);
  // Marks a session as begun, so that closed_with_error records a duration for it; a failed dial
  // never gets this far.
  m_connected = true;
  // Queued before reading starts, so the open handlers run ahead of the first message step. The
  // protocol and extensions are set in the step as well, and so become visible to the script
  // together with the open event.
  queue_step([protocol = result.subprotocol, extensions = result.extensions](WebSocket& self, JsLock& js) {
    self.m_protocol = protocol;
    self.m_extensions = extensions;
    return self.open_step(js);
  });
  start_reading();
}

void WebSocket::start_reading() {
  // The socket owns the connection and the connection holds these handlers. A strong pointer in
  // them would form a cycle that keeps both alive.
  std::weak_ptr<WebSocket> weak = weak_from_this();
  m_connection->start_reading(websocket::Connection::Handlers{
      .message =
          [weak](MessageType type, std::string data) {
            auto self = weak.lock();
            if (!self) return;
            // The time is taken on arrival, before queueing, so a busy script doesn't delay the
            // message's timestamp.
            const metrics::SampleTime received = std::chrono::system_clock::now();
            self->queue_step([type, data = std::move(data), received](WebSocket& socket, JsLock& js) {
              return socket.message_step(js, type, data, received);
            });
          },
      .ping =
          [weak](std::string) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_step([](WebSocket& socket, JsLock& js) {
              return socket.run_handlers(js, EventType::ping, socket.new_event(js, EventType::ping, 0));
            });
          },
      .pong =
          [weak](std::string payload) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_step([payload = std::move(payload)](WebSocket& socket, JsLock& js) {
              return socket.pong_step(js, payload);
            });
          },
      .end =
          [weak](websocket::ReadEnd end) {
            auto self = weak.lock();
            if (!self) return;
            // The final step is queued before the queue is closed below, otherwise it would be
            // dropped and the script would see no close event.
            self->queue_step(
                [end = std::move(end)](WebSocket& socket, JsLock& js) { return socket.read_end_step(js, end); });
            // The connection is over whether or not its last step still runs.
            self->m_connection->shut_down();
            self->m_tasks->close();
          },
  });
  // An iteration that ended while connecting closes the socket at once.
  if (m_setup.context.is_done()) m_connection->write_close(k_close_normal, "", nullptr);
}

// The length is captured when the frame is handed over, because the payload itself has been moved
// away by the time the write completes.
websocket::Connection::Written WebSocket::written_callback(MessageType type, std::size_t length) {
  return [weak = weak_from_this(), type, length](const base::Status& status) {
    if (auto self = weak.lock()) self->queue_written(type, length, status);
  };
}

// On the worker's thread: a frame reached the network, or failed to.
void WebSocket::queue_written(MessageType type, std::size_t length, const base::Status& status) {
  // A failed write ends the whole socket. The shutdown and the events are left to a step, since
  // handlers must run on the VU's loop.
  if (!status) {
    queue_step([error = status.error()](WebSocket& self, JsLock& js) {
      if (self.m_connection) self.m_connection->shut_down();
      return self.closed_with_error(js, error);
    });
    return;
  }
  // The count goes up for each successful write that uses this callback, pings and closes
  // included. Only text and binary frames lower the buffered amount, and the minimum below stops
  // the unsigned value from wrapping past zero.
  m_samples.push(m_samples.builtin().ws_messages_sent, 1, std::chrono::system_clock::now());
  // This callback runs on the VU's worker between the VU's turns, never while its script runs, so
  // the count changes as a step would change it, without waking the VU for it.
  if (type == MessageType::text || type == MessageType::binary)
    m_buffered_amount -= std::min<std::uint64_t>(m_buffered_amount, length);
}

// A timestamp of 0 stands for the current time; message events pass their arrival time instead.
v8::Local<v8::Object> WebSocket::new_event(JsLock& js, EventType type, double timestamp) {
  v8::Local<v8::Object> event = v8::Object::New(js.isolate);
  if (timestamp == 0) timestamp = epoch_milliseconds(std::chrono::system_clock::now());
  (void)set_property(js, event, "type", js.string(event_name(type)));
  (void)set_property(js, event, "target", m_object.Get(js.isolate));
  (void)set_property(js, event, "timestamp", v8::Number::New(js.isolate, timestamp));
  return event;
}

base::Status WebSocket::run_handlers(JsLock& js, EventType type, v8::Local<v8::Object> event) {
  Listeners& listeners = m_listeners[static_cast<std::size_t>(type)];
  // The handlers are copied before the first call, because a handler may add or replace listeners
  // while the loop runs. Such a change takes effect with the next event. The on... handler comes
  // first, then the listeners in the order they were added, and the first one that throws stops
  // the rest.
  std::vector<v8::Local<v8::Function>> handlers;
  if (!listeners.on.IsEmpty()) handlers.push_back(listeners.on.Get(js.isolate));
  for (const auto& handler : listeners.list) handlers.push_back(handler.Get(js.isolate));
  for (std::size_t index = 0; index < handlers.size(); ++index) {
    // Every open handler gets an event of its own.
    if (type == EventType::open && index > 0) event = new_event(js, type, 0);
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> argument = event;
    v8::Local<v8::Value> ignored;
    if (!handlers[index]->Call(js.context, v8::Undefined(js.isolate), 1, &argument).ToLocal(&ignored)) {
      // Termination, or a failure with nothing caught, is reported as a pending exception. Callers
      // rely on that difference: they return it at once, but turn an ordinary throw into an error
      // event.
      if (try_catch.HasTerminated() || !try_catch.HasCaught()) return base::fail(exception_pending());
      return base::fail(script_exception_error(js, try_catch));
    }
  }
  return {};
}

// Used when an open or message handler throws: it closes the socket and then returns the handler's
// error. If an error or close handler fails too, that later error is returned instead.
base::Status WebSocket::fail_with(JsLock& js, base::Error error) {
  if (m_connection) m_connection->shut_down();
  // The handler's own error ends the VU's loop run; the socket's handlers see it first.
  if (auto closed = closed_with_error(js, error); !closed) return closed;
  return base::fail(std::move(error));
}

base::Status WebSocket::open_step(JsLock& js) {
  // close() while connecting: the closing handshake starts as soon as there is a connection.
  if (m_ready_state == ReadyState::closing) {
    m_connection->write_close(m_close_code, "", written_callback(MessageType::close, 0));
    return {};
  }
  // A socket that was closed before this step ran gets no open event.
  if (m_ready_state != ReadyState::connecting) return {};
  // The state changes before the handlers run, so an open handler can already call send().
  m_ready_state = ReadyState::open;
  if (auto ran = run_handlers(js, EventType::open, new_event(js, EventType::open, 0)); !ran) {
    // With an exception pending no more script is run, so the error and close events are skipped.
    if (is_exception_pending(ran.error())) return ran;
    return fail_with(js, ran.error());
  }
  return {};
}

base::Status WebSocket::message_step(JsLock& js, MessageType type, const std::string& data,
                                     metrics::SampleTime received) {
  // Messages that reach their step after closing has begun are dropped, and aren't counted as
  // received either.
  if (m_ready_state != ReadyState::open) return {};
  m_samples.push(m_samples.builtin().ws_messages_received, 1, received);
  v8::Local<v8::Object> event = new_event(js, EventType::message, epoch_milliseconds(received));
  v8::Local<v8::Value> value;
  // The frame type decides the form of the data: text becomes a string, and binary becomes an
  // ArrayBuffer or a Blob according to binaryType at the moment the step runs.
  if (type == MessageType::text) {
    value = js.string(data);
  } else if (m_binary_type_arraybuffer) {
    value = new_array_buffer(js, data);
  } else {
    v8::Local<v8::Object> blob;
    if (!wrap<Blob>(js, std::make_shared<Blob>("", std::make_shared<const std::string>(data)), data.size())
             .ToLocal(&blob)) {
      return base::fail(exception_pending());
    }
    value = blob;
  }
  (void)set_property(js, event, "data", value);
  (void)set_property(js, event, "origin", js.string(m_setup.text));
  if (auto ran = run_handlers(js, EventType::message, event); !ran) {
    if (is_exception_pending(ran.error())) return ran;
    return fail_with(js, ran.error());
  }
  return {};
}

base::Status WebSocket::pong_step(JsLock& js, const std::string& payload) {
  // ping() stored its send time under the payload, so a match gives the round trip. An unknown
  // payload gives a warning and no sample, but the pong handlers run in both cases.
  const auto found = m_ping_times.find(payload);
  if (found == m_ping_times.end()) {
    if (m_setup.logger != nullptr)
      m_setup.logger->warning(base::format_message("received pong for unknown ping ID %s", payload));
  } else {
    const metrics::SampleTime now = std::chrono::system_clock::now();
    m_samples.push(m_samples.builtin().ws_ping, milliseconds_between(found->second, now), now);
  }
  return run_handlers(js, EventType::pong, new_event(js, EventType::pong, 0));
}

base::Status WebSocket::read_end_step(JsLock& js, websocket::ReadEnd end) {
  std::optional<base::Error> error;
  if (end.close) {
    const std::uint16_t code = end.close->code;
    // A close frame without a code leaves the stored code and reason alone, so a code given
    // earlier to close() still appears in the close event.
    if (code != websocket::k_close_no_code) {
      m_close_code = code;
      m_close_reason = end.close->reason;
    }
    // Normal closure, going away and a missing code count as an ordinary end. Any other code, such
    // as 1011, fires an error event first and then a close event carrying that code.
    if (code != k_close_normal && code != k_close_going_away && code != websocket::k_close_no_code) {
      error =
          base::Error(base::format_message("the peer closed the connection with code %d: %s", code, end.close->reason));
    }
  } else {
    // No close frame: an abnormal closure, whatever state the socket was in.
    m_close_code = websocket::k_close_abnormal;
    m_close_reason.clear();
    error = end.error.value_or(base::Error("the connection ended without a close frame"));
  }
  if (m_connection) m_connection->shut_down();
  return closed_with_error(js, std::move(error));
}

base::Status WebSocket::closed_with_error(JsLock& js, std::optional<base::Error> error) {
  // Several paths can lead here for one socket, for example a failed write followed by the end of
  // reading. The first one wins and the others return without firing events again.
  if (m_ready_state == ReadyState::closed) return {};
  // Set before any handler runs, so handlers see a closed socket and a send() from within them is
  // refused.
  m_ready_state = ReadyState::closed;
  if (m_connected) {
    // The duration runs from the start of the dial and so includes the connecting time.
    m_samples.push(m_samples.builtin().ws_session_duration,
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count(),
                   std::chrono::system_clock::now());
    m_connected = false;
  }
  if (m_connection) m_connection->shut_down();
  // The watch is no longer needed, as there is nothing left to close when the iteration ends.
  if (m_context_watch) {
    m_setup.context.remove_on_done(*m_context_watch);
    m_context_watch.reset();
  }
  // Closing the queue lets the event loop finish; tasks queued earlier still run.
  if (m_tasks) m_tasks->close();
  base::Status outcome;
  // The error event comes before the close event. If an error handler fails, the close handlers
  // are skipped and its error becomes the result, though the clean-up at the end still takes
  // place.
  if (error) {
    v8::Local<v8::Object> event = new_event(js, EventType::error, 0);
    (void)set_property(js, event, "error", js.string(error->message()));
    outcome = run_handlers(js, EventType::error, event);
  }
  if (outcome) {
    v8::Local<v8::Object> event = new_event(js, EventType::close, 0);
    // Zero means that no code was recorded, and the event then has no code property.
    if (m_close_code != 0) (void)set_property(js, event, "code", v8::Integer::New(js.isolate, m_close_code));
    (void)set_property(js, event, "reason", js.string(m_close_reason));
    outcome = run_handlers(js, EventType::close, event);
  }
  // Nothing will reach the script any more: the object may now be collected with its handlers.
  m_object.Reset();
  for (Listeners& listeners : m_listeners) {
    listeners.on.Reset();
    listeners.list.clear();
  }
  return outcome;
}

// An unknown value fails and leaves the current setting as it was. The setting affects later
// message steps, including those for frames that have already arrived.
base::Status WebSocket::set_binary_type(JsLock& js, v8::Local<v8::Value> value) {
  const std::string text = js.text(value);
  if (text == "blob" || text == "arraybuffer") {
    m_binary_type_arraybuffer = text == "arraybuffer";
    return {};
  }
  return base::fail(
      base::format_message("unknown binaryType %s, the supported ones are \"blob\" and \"arraybuffer\"", text));
}

// An unset handler reads as null, not undefined.
template <EventType Type>
v8::Local<v8::Value> WebSocket::on_handler(JsLock& js) {
  const Listeners& listeners = m_listeners[static_cast<std::size_t>(Type)];
  if (listeners.on.IsEmpty()) return v8::Null(js.isolate);
  return listeners.on.Get(js.isolate);
}

// Null or undefined removes the handler. Any other value that can't be called fails and leaves the
// previous handler in place.
template <EventType Type>
base::Status WebSocket::set_on_handler(JsLock& js, v8::Local<v8::Value> value) {
  Listeners& listeners = m_listeners[static_cast<std::size_t>(Type)];
  if (value->IsNullOrUndefined()) {
    listeners.on.Reset();
    return {};
  }
  if (!value->IsFunction())
    return base::fail(base::format_message("a value for 'on%s' should be callable", event_name(Type)));
  listeners.on.Reset(js.isolate, value.As<v8::Function>());
  return {};
}

base::Status WebSocket::add_event_listener(JsLock& js, const Arguments& arguments) {
  const std::string type = js.text(arguments.at(0));
  v8::Local<v8::Value> handler = arguments.at(1);
  // The handler is checked before the event name, so a value that isn't a function fails even for
  // an unknown type. An unknown type with a proper function only logs a warning and succeeds.
  if (!handler->IsFunction())
    return base::fail(base::format_message("handler for event type %q isn't a callable function", type));
  const auto known = event_type_named(type);
  if (!known) {
    if (m_setup.logger != nullptr) {
      m_setup.logger->warning(
          base::format_message("can't add event handler: %s", base::format_message("unknown event type: %s", type)));
    }
    return {};
  }
  // Duplicates aren't looked for: a function added twice is called twice for each event.
  m_listeners[static_cast<std::size_t>(*known)].list.emplace_back(js.isolate, handler.As<v8::Function>());
  return {};
}

base::Status WebSocket::send(JsLock& js, const Arguments& arguments) {
  // Sending is refused while connecting as well as after closing has begun; nothing is held back
  // for later.
  if (m_ready_state != ReadyState::open) return base::fail("InvalidStateError");
  v8::Local<v8::Value> data = arguments.at(0);
  MessageType type = MessageType::binary;
  std::string bytes;
  // Strings go out as text frames, and the other accepted kinds as binary frames holding a copy of
  // their bytes. Later changes to the script's buffer therefore don't affect the frame.
  if (data->IsString()) {
    type = MessageType::text;
    bytes = js.text(data);
  } else if (data->IsArrayBuffer()) {
    auto buffer = data.As<v8::ArrayBuffer>();
    bytes.assign(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
  } else if (const Blob* blob = unwrap<Blob>(js, data)) {
    bytes = blob->bytes();
  } else if (data->IsArrayBufferView()) {
    auto view = data.As<v8::ArrayBufferView>();
    bytes.resize(view->ByteLength());
    view->CopyContents(bytes.data(), bytes.size());
  } else {
    return base::fail(base::format_message("unsupported send type %s", js_type_name(data)));
  }
  // Raised before the write, so that the completion callback finds the amount it subtracts. After
  // sends of 100 and 50 bytes it stands at 150, and falls to 50 once the first frame is written.
  m_buffered_amount += bytes.size();
  // Taken before the bytes are moved into the write below.
  const std::size_t length = bytes.size();
  m_connection->write(type, std::move(bytes), written_callback(type, length));
  return {};
}

base::Status WebSocket::ping(JsLock&) {
  if (m_ready_state != ReadyState::open) return base::fail("InvalidStateError");
  // The counter gives successive pings different payloads, so a pong can be matched to its own
  // ping.
  std::string payload = std::to_string(m_ping_counter++);
  // Stored before the write, because the payload is moved into it and the pong may come back at
  // any time afterwards.
  m_ping_times[payload] = std::chrono::system_clock::now();
  m_connection->write(MessageType::ping, std::move(payload), written_callback(MessageType::ping, 0));
  return {};
}

base::Status WebSocket::close(JsLock& js, const Arguments& arguments) {
  // A repeated close does nothing and succeeds. Its arguments aren't checked, so even an invalid
  // code goes unreported then.
  if (m_ready_state == ReadyState::closing || m_ready_state == ReadyState::closed) return {};
  std::int64_t code = 0;
  if (arguments.given(0) && !arguments.at(0)->IsUndefined()) {
    double value = 0;
    if (!arguments.at(0)->NumberValue(js.context).To(&value)) return base::fail(exception_pending());
    // The fraction is dropped, so 1000.7 is taken as 1000.
    code = static_cast<std::int64_t>(value);
  }
  // Zero passes as "no code given" and becomes 1000 further down. 3000 and 4999 are accepted,
  // while 1001 and 2999 are refused.
  if (code != 0 && code != k_close_normal && (code < 3000 || code > 4999)) {
    return base::fail(base::format_message(
        "InvalidAccessError: Failed to execute 'close' on 'WebSocket': The close code must be either 1000, or "
        "between 3000 and 4999. %d is neither",
        code));
  }
  std::string reason;
  if (arguments.given(1) && !arguments.at(1)->IsUndefined()) reason = js.text(arguments.at(1));
  // A control frame holds at most 125 bytes and the close code takes 2 of them. The limit counts
  // UTF-8 bytes, not characters: 62 characters of two bytes make 124 and are refused.
  if (reason.size() > 123) {
    return base::fail(
        "SyntaxError: Failed to execute 'close' on 'WebSocket': The message must not be greater than 123 bytes");
  }
  if (code == 0) code = k_close_normal;
  // Read before the state is overwritten on the next line, since the choice below depends on the
  // old state.
  const bool connecting = m_ready_state == ReadyState::connecting;
  m_ready_state = ReadyState::closing;
  // Kept for the close event, and for open_step, which sends it if the connection appears after
  // this call.
  m_close_code = static_cast<std::uint16_t>(code);
  // Closing before the connection exists drops the dial's outcome: the open step no longer runs.
  if (connecting || !m_connection) return {};
  // The socket stays in closing after this write. It becomes closed when reading ends or the write
  // fails, through closed_with_error.
  m_connection->write_close(static_cast<std::uint16_t>(code), std::move(reason),
                            written_callback(MessageType::close, 0));
  return {};
}

}  // namespace vexa::js::modules::websockets
