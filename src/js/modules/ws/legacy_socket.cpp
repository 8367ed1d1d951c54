/*
 * Runs one WebSocket session as a loop that holds the calling script until the socket closes.
 * Connection callbacks, timers and the context watch never call script code themselves: they push
 * a `LegacyEvent` into the mailbox, and `serve` takes events one at a time and passes them to
 * `handle`, which runs the script's handlers. The caller parks while the mailbox is empty.
 * Closing, from whichever side, goes through `close_with`, which sets `m_closed` and so ends the
 * loop. `finish` then waits for the peer's answer to a close frame sent from here, and `abandon`
 * releases what is left.
 */
#include "js/modules/ws/legacy_socket.h"

#include <boost/asio/post.hpp>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/modules/websockets/blob.h"

namespace vexa::js::modules::ws {

namespace {

using websocket::MessageType;

constexpr int k_close_normal = 1000;
// Also the code used when the script closes without giving one, and when the context ends.
constexpr int k_close_going_away = 1001;

// The name a value is reported by in sendBinary's message: undefined, null, or its constructor's.
std::string value_kind(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return "undefined";
  if (value->IsNull()) return "null";
  // Looking up the constructor and its name can run script getters that throw. The exception is
  // swallowed here and the plain type name is used, so the caller still reports its own error. A
  // typed array gives "Uint8Array", for example.
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Object> object;
  if (value->ToObject(js.context).ToLocal(&object)) {
    v8::Local<v8::Value> constructor;
    v8::Local<v8::Value> name;
    if (object->Get(js.context, js.string("constructor")).ToLocal(&constructor) && constructor->IsObject() &&
        constructor.As<v8::Object>()->Get(js.context, js.string("name")).ToLocal(&name))
      return js.text(name);
  }
  return std::string(js_type_name(value));
}

v8::Local<v8::Value> error_value(JsLock& js, const base::Error& error) {
  return v8::Exception::Error(js.string(error.message()));
}

}  // namespace

void LegacySocket::bind(ClassBuilder<LegacySocket>& builder) {
  builder.name("Socket")
      .method<&LegacySocket::on>("on")
      .method<&LegacySocket::send>("send")
      .method<&LegacySocket::send_binary>("sendBinary")
      .method<&LegacySocket::ping>("ping")
      .method<&LegacySocket::set_timeout>("setTimeout")
      .method<&LegacySocket::set_interval>("setInterval")
      .method<&LegacySocket::close>("close");
}

// The handlers hold the mailbox weakly, so the connection does not keep it alive and events that
// arrive after it is gone are dropped. A message is stamped on arrival, so its sample shows when
// it was received even if earlier handlers kept it queued.
void LegacySocket::start_reading() {
  std::weak_ptr<LegacyMailbox> weak = m_mailbox;
  m_connection->start_reading(websocket::Connection::Handlers{
      .message =
          [weak](MessageType type, std::string data) {
            if (auto mailbox = weak.lock())
              mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::message,
                                        .type = type,
                                        .data = std::move(data),
                                        .time = std::chrono::system_clock::now()});
          },
      .ping =
          [weak](std::string payload) {
            if (auto mailbox = weak.lock())
              mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::ping, .data = std::move(payload)});
          },
      .pong =
          [weak](std::string payload) {
            if (auto mailbox = weak.lock())
              mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::pong, .data = std::move(payload)});
          },
      .end =
          [weak](websocket::ReadEnd end) {
            if (auto mailbox = weak.lock())
              mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::read_end, .end = std::move(end)});
          },
  });
}

// Calls the handlers of one event in the order they were added; an event without handlers
// succeeds. The first one that throws stops the run, and its exception becomes the returned error.
base::Status LegacySocket::fire(JsLock& js, const std::string& event, std::vector<v8::Local<v8::Value>> arguments) {
  const auto found = m_handlers.find(event);
  if (found == m_handlers.end()) return {};
  // The handlers are copied to locals first because one of them may call `on` for the same event
  // and make the stored vector reallocate. A handler added that way first runs at the next event.
  std::vector<v8::Local<v8::Function>> handlers;
  for (const auto& handler : found->second) handlers.push_back(handler.Get(js.isolate));
  for (const auto& handler : handlers) {
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> ignored;
    if (!handler->Call(js.context, v8::Undefined(js.isolate), static_cast<int>(arguments.size()), arguments.data())
             .ToLocal(&ignored)) {
      // A terminated script has no ordinary exception to convert, so it is reported as pending and
      // unwinds further.
      if (try_catch.HasTerminated() || !try_catch.HasCaught()) return base::fail(exception_pending());
      return base::fail(script_exception_error(js, try_catch));
    }
  }
  return {};
}

// Queues a frame and returns without waiting. Data is dropped silently once the socket is finished
// or reading has ended; a later write failure reaches the script as an "error" event through the
// mailbox.
void LegacySocket::write(MessageType type, std::string data) {
  if (m_finished || m_read_ended) return;
  std::weak_ptr<LegacyMailbox> weak = m_mailbox;
  websockets::SocketSamples* samples = m_samples;
  std::weak_ptr<LegacySocket> socket = weak_from_this();
  m_connection->write(type, std::move(data), [weak, samples, socket, type](const base::Status& status) {
    auto self = socket.lock();
    // `samples` is a bare pointer, so it is used only while the socket exists and is not finished.
    if (!self || self->m_finished) return;
    if (!status) {
      if (auto mailbox = weak.lock())
        mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::write_failed, .error = status.error()});
      return;
    }
    // Pings are not messages; a message counts once it was written.
    if (type != MessageType::ping)
      samples->push(samples->builtin().ws_messages_sent, 1, std::chrono::system_clock::now());
  });
}

// Event names are not checked, and a value that is not a function is ignored without an error.
base::Status LegacySocket::on(JsLock& js, const Arguments& arguments) {
  if (m_finished) return {};
  v8::Local<v8::Value> handler = arguments.at(1);
  if (!handler->IsFunction()) return {};
  m_handlers[js.text(arguments.at(0))].emplace_back(js.isolate, handler.As<v8::Function>());
  return {};
}

base::Status LegacySocket::send(JsLock& js, const Arguments& arguments) {
  write(MessageType::text, js.text(arguments.at(0)));
  return {};
}

base::Status LegacySocket::send_binary(JsLock& js, const Arguments& arguments) {
  if (!arguments.given(0)) return base::fail("missing argument, expected ArrayBuffer");
  v8::Local<v8::Value> value = arguments.at(0);
  if (!value->IsArrayBuffer())
    return base::fail(base::format_message("expected ArrayBuffer as argument, received: %s", value_kind(js, value)));
  auto buffer = value.As<v8::ArrayBuffer>();
  // The bytes are copied because the write completes later, when the script may already have
  // changed the buffer.
  write(MessageType::binary, std::string(static_cast<const char*>(buffer->Data()), buffer->ByteLength()));
  return {};
}

base::Status LegacySocket::ping(JsLock&) {
  if (m_finished || m_read_ended) return {};
  // The counter is the payload, which lets `handle` pair a pong with its ping: payload "4" finds
  // the time stored under "4". The time is stored before the write so that the entry exists when
  // the answer comes.
  std::string payload = std::to_string(m_ping_counter++);
  m_ping_times[payload] = std::chrono::system_clock::now();
  write(MessageType::ping, std::move(payload));
  return {};
}

base::Status LegacySocket::set_timeout(JsLock& js, const Arguments& arguments) {
  return schedule(js, arguments, false);
}
base::Status LegacySocket::set_interval(JsLock& js, const Arguments& arguments) {
  return schedule(js, arguments, true);
}

// Arguments are checked before the finished test, so a bad delay throws even on a finished socket,
// while a missing function on one does not.
base::Status LegacySocket::schedule(JsLock& js, const Arguments& arguments, bool repeat) {
  double milliseconds = 0;
  if (!arguments.at(1)->NumberValue(js.context).To(&milliseconds)) return base::fail(exception_pending());
  const double nanoseconds = milliseconds * 1e6;
  // The negated comparison also rejects NaN, which is what an undefined delay converts to. The
  // limit is one nanosecond, not one millisecond: 0.5 gives 500000 and is accepted, while 0 and
  // negative delays fail.
  if (!(nanoseconds >= 1)) {
    return base::fail(base::format_message("%s requires a >0 timeout parameter, received %s",
                                           repeat ? "setInterval" : "setTimeout",
                                           base::format_message("%.2f", milliseconds)));
  }
  if (m_finished) return {};
  v8::Local<v8::Value> function = arguments.at(0);
  if (!function->IsFunction()) return base::fail("the first argument must be a function");
  const std::uint64_t id = m_next_timer++;
  Timer& timer = m_timers[id];
  timer.function.Reset(js.isolate, function.As<v8::Function>());
  // The cap keeps the cast within a signed 64-bit integer, whose maximum is about 9.22e18; an
  // infinite delay becomes 9e18 nanoseconds.
  timer.period = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(nanoseconds, 9e18)));
  timer.repeat = repeat;
  timer.timer = std::make_unique<boost::asio::steady_timer>(m_io);
  arm_timer(id);
  return {};
}

// The id must be in `m_timers`. Expiry only queues an event; the function itself runs from
// `handle`.
void LegacySocket::arm_timer(std::uint64_t id) {
  Timer& timer = m_timers.at(id);
  timer.timer->expires_after(timer.period);
  timer.timer->async_wait([weak = std::weak_ptr<LegacyMailbox>(m_mailbox), id](const boost::system::error_code& error) {
    // Destroying the timer cancels its wait and arrives here as an error, so a cleared timer
    // queues nothing.
    if (error) return;
    if (auto mailbox = weak.lock()) mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::timer, .timer = id});
  });
}

base::Status LegacySocket::close(JsLock& js, const Arguments& arguments) {
  int code = k_close_going_away;
  if (arguments.given(0)) {
    double value = 0;
    if (!arguments.at(0)->NumberValue(js.context).To(&value)) return base::fail(exception_pending());
    // Fractions are cut off, so 1000.7 closes with 1000.
    code = static_cast<int>(value);
  }
  return close_with(js, code);
}

// Closes once: later calls return at once without firing "close" again.
base::Status LegacySocket::close_with(JsLock& js, int code) {
  if (m_closed || m_finished) return {};
  // Set before the handlers run, so a "close" handler that calls `close` itself does not recurse.
  m_closed = true;
  // Once reading has ended there is no peer left to tell, so only the script's handlers run.
  if (!m_read_ended) {
    m_close_written = true;
    std::weak_ptr<LegacyMailbox> weak = m_mailbox;
    m_connection->write_close(static_cast<std::uint16_t>(code), "", [weak](const base::Status& status) {
      if (status) return;
      if (auto mailbox = weak.lock())
        mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::write_failed, .error = status.error()});
    });
  }
  return fire(js, "close", {v8::Integer::New(js.isolate, code)});
}

base::Status LegacySocket::handle(JsLock& js, LegacyEvent event) {
  switch (event.kind) {
    case LegacyEvent::Kind::context_done: return close_with(js, k_close_going_away);
    case LegacyEvent::Kind::timer: {
      const auto found = m_timers.find(event.timer);
      if (found == m_timers.end()) return {};
      v8::Local<v8::Function> function = found->second.function.Get(js.isolate);
      // A repeating timer is armed again only here, so it has at most one event waiting, and a
      // slow script delays ticks instead of piling them up. A one-shot entry is erased before the
      // call; the local handle keeps its function alive.
      if (found->second.repeat)
        arm_timer(event.timer);
      else
        m_timers.erase(found);
      v8::TryCatch try_catch(js.isolate);
      v8::Local<v8::Value> ignored;
      if (!function->Call(js.context, v8::Undefined(js.isolate), 0, nullptr).ToLocal(&ignored)) {
        if (try_catch.HasTerminated() || !try_catch.HasCaught()) return base::fail(exception_pending());
        return base::fail(script_exception_error(js, try_catch));
      }
      return {};
    }
    case LegacyEvent::Kind::message: {
      if (m_closed) return {};
      m_samples->push(m_samples->builtin().ws_messages_received, 1, event.time);
      if (event.type == MessageType::binary)
        return fire(js, "binaryMessage", {websockets::new_array_buffer(js, event.data)});
      return fire(js, "message", {js.string(event.data)});
    }
    case LegacyEvent::Kind::pong: {
      const auto found = m_ping_times.find(event.data);
      // A pong whose payload matches no ping from here gives no sample but still fires "pong".
      if (found != m_ping_times.end()) {
        const metrics::SampleTime now = std::chrono::system_clock::now();
        m_samples->push(m_samples->builtin().ws_ping, websockets::milliseconds_between(found->second, now), now);
      }
      return fire(js, "pong", {});
    }
    case LegacyEvent::Kind::ping: return fire(js, "ping", {});
    case LegacyEvent::Kind::write_failed: return fire(js, "error", {error_value(js, *event.error)});
    case LegacyEvent::Kind::read_end: {
      // Set before `close_with`, which then sends no close frame, and it also lets `finish` skip
      // its wait.
      m_read_ended = true;
      if (m_closed) return {};
      const websocket::ReadEnd& end = *event.end;
      if (end.close) {
        const int code = end.close->code;
        // Normal closure, going away and a frame without a code count as ordinary ends. Any other
        // code, such as 1011, fires "error" first and then "close" with that same code.
        if (code != k_close_normal && code != k_close_going_away && code != websocket::k_close_no_code) {
          const base::Error error(
              base::format_message("the peer closed the connection with code %d: %s", code, end.close->reason));
          VEXA_TRY(fire(js, "error", {error_value(js, error)}));
        }
        // The connection already answered the peer's close frame with the same code.
        return close_with(js, code);
      }
      // No close frame: an error and an abnormal close, never a clean end.
      VEXA_TRY(fire(js, "error", {error_value(js, end.error.value_or(base::Error("connection lost")))}));
      // If the "error" handler has already called `close`, this does nothing, and the script has
      // seen "close" with its own code.
      return close_with(js, websocket::k_close_abnormal);
    }
  }
  return {};
}

// Returns when the socket is closed, a handler fails or the script is terminated. It leaves the
// connection up in each case, so `finish` or `abandon` has to follow.
base::Status LegacySocket::serve(JsLock& js, const base::Context& context) {
  auto watch = context.on_done([&io = m_io, weak = std::weak_ptr<LegacyMailbox>(m_mailbox)] {
    boost::asio::post(io, [weak] {
      if (auto mailbox = weak.lock()) mailbox->push(LegacyEvent{.kind = LegacyEvent::Kind::context_done});
    });
  });
  base::Status status;
  while (!m_closed) {
    if (m_mailbox->empty()) {
      auto arm = [this](ParkToken token) { m_mailbox->park_until_pushed(std::move(token)); };
      if (park(js, arm) == ParkResult::terminated) {
        // The wait ended without a push, so the parked token must be withdrawn before leaving; a
        // later push would otherwise try to wake it.
        m_mailbox->forget_park();
        status = base::fail(exception_pending());
        break;
      }
      // Goes back to test both `m_closed` and the mailbox instead of assuming that an event is
      // there.
      continue;
    }
    // A scope for each event frees its handles, so a long session does not collect them.
    v8::HandleScope handle_scope(js.isolate);
    status = handle(js, *m_mailbox->take());
    if (!status) break;
  }
  // The watch refers to `m_io`, so it must not outlast this call; the loop leaves by `break`, not
  // `return`, so that this line is reached.
  context.remove_on_done(watch);
  return status;
}

// Waits only if a close frame was sent from here and the peer has not ended its side. After a
// peer's close `m_read_ended` is already true and the loop is skipped. Events other than the read
// end are thrown away, so no script handler runs here.
void LegacySocket::finish(JsLock& js) {
  // Our close frame waits for the peer's answer, within the connection's close deadline.
  while (m_close_written && !m_read_ended && !m_connection->is_closed()) {
    if (m_mailbox->empty()) {
      auto arm = [this](ParkToken token) { m_mailbox->park_until_pushed(std::move(token)); };
      if (park(js, arm) == ParkResult::terminated) {
        m_mailbox->forget_park();
        break;
      }
      continue;
    }
    if (m_mailbox->take()->kind == LegacyEvent::Kind::read_end) m_read_ended = true;
  }
  abandon();
}

// The flags are set first, so write callbacks that run during or after the shutdown see a finished
// socket and do nothing. Clearing the maps cancels the timers and lets go of the script functions.
void LegacySocket::abandon() {
  m_finished = true;
  m_closed = true;
  m_connection->shut_down();
  m_timers.clear();
  m_handlers.clear();
}

}  // namespace vexa::js::modules::ws
