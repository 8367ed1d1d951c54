/*
 * Moves whole WebSocket messages over one Beast stream, with one read and one queued write
 * outstanding at a time. start_reading() sets off a loop in which on_read() hands over a message
 * and asks for the next; write() and write_close() feed a queue that write_next() and on_written()
 * empty frame by frame. Both sides meet in the closing handshake, where the close operation takes
 * over reading, and in report_end(), which lets one end through. Pending operations hold a shared
 * pointer to the object, so a shared_ptr must own it before reading or writing starts.
 */
#pragma once
// The Connection over Boost.Beast's WebSocket stream, on plain TCP or on TLS. Only dial.cpp makes
// one; the stream types stay out of every other header.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "http/socket_byte_totals.h"
#include "net/dialer.h"
#include "websocket/connection.h"

namespace vexa::websocket::detail {

namespace beast = boost::beast;

using PlainStream = beast::websocket::stream<beast::tcp_stream>;
using TlsStream = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// What an Asio or Beast error code says.
inline std::string error_text(const boost::system::error_code& error) { return error.message(); }

template <class Stream>
class BeastConnection final : public Connection, public std::enable_shared_from_this<BeastConnection<Stream>> {
 public:
  template <class... StreamArguments>
  BeastConnection(std::shared_ptr<const net::Dialer> dialer, std::shared_ptr<boost::asio::ssl::context> tls_context,
                  std::chrono::nanoseconds control_deadline, StreamArguments&&... arguments)
      : m_dialer(std::move(dialer)),
        m_tls_context(std::move(tls_context)),
        m_control_deadline(control_deadline),
        m_stream(std::forward<StreamArguments>(arguments)...),
        m_deadline(m_stream.get_executor()) {}

  ~BeastConnection() override { count_bytes(); }

  Stream& stream() { return m_stream; }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(m_stream); }

  // Call it once: a second call would start a second read on the stream, and Beast allows one at a
  // time.
  void start_reading(Handlers handlers) override {
    m_handlers = std::move(handlers);
    m_reading = true;
    // The stream is a member and keeps the callback, so a shared pointer here would make the
    // object own itself and never be destroyed.
    std::weak_ptr<BeastConnection> weak = this->shared_from_this();
    // Beast runs this from inside a read and answers pings by itself; the handlers are just told.
    // The payload view is valid during the call, hence the copy.
    m_stream.control_callback([weak](beast::websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self || self->m_shut_down) return;
      if (kind == beast::websocket::frame_type::ping && self->m_handlers.ping)
        self->m_handlers.ping(std::string(payload));
      else if (kind == beast::websocket::frame_type::pong && self->m_handlers.pong)
        self->m_handlers.pong(std::string(payload));
    });
    read_next();
  }

  void write(MessageType type, std::string data, Written written) override {
    m_pending.push_back(Pending{type, std::move(data), 0, std::move(written)});
    if (!m_writing) write_next();
  }

  void write_close(std::uint16_t code, std::string reason, Written written) override {
    m_pending.push_back(Pending{MessageType::close, std::move(reason), code, std::move(written)});
    if (!m_writing) write_next();
  }

  void shut_down() override {
    if (m_shut_down) return;
    // Set before the socket closes, so the handlers of the operations this aborts find it and
    // return without reporting.
    m_shut_down = true;
    // The totals come from the open socket, so the last count has to precede the close.
    count_bytes();
    m_pending.clear();
    m_deadline.cancel();
    boost::system::error_code ignored;
    tcp().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    tcp().close();
  }

  bool is_closed() const override { return m_shut_down || m_read_ended; }

 private:
  struct Pending {
    MessageType type;
    std::string data;
    std::uint16_t close_code;
    Written written;
  };

  void read_next() {
    m_stream.async_read(m_buffer, [self = this->shared_from_this()](const boost::system::error_code& error,
                                                                    std::size_t) { self->on_read(error); });
  }

  void on_read(const boost::system::error_code& error) {
    if (m_shut_down || m_read_ended) return;
    if (error) {
      // Our close takes over the reading: it reads the peer's close frame itself and reports it.
      if (error == boost::asio::error::operation_aborted && m_close_started) return;
      ReadEnd end;
      if (error == beast::websocket::error::closed)
        end.close = peer_close();
      else
        end.error = base::Error(read_error_text(error));
      report_end(std::move(end));
      return;
    }
    count_bytes_now_and_then();
    const MessageType type = m_stream.got_text() ? MessageType::text : MessageType::binary;
    std::string data = beast::buffers_to_string(m_buffer.data());
    // Emptied after copying, because async_read appends: without this the next message would begin
    // with this one's bytes.
    m_buffer.consume(m_buffer.size());
    if (m_handlers.message) m_handlers.message(type, std::move(data));
    if (!m_shut_down) read_next();
  }

  CloseFrame peer_close() const {
    const beast::websocket::close_reason& reason = m_stream.reason();
    // The stream keeps "no code" as 0.
    const auto code = static_cast<std::uint16_t>(reason.code);
    return CloseFrame{code == 0 ? k_close_no_code : code, std::string(reason.reason.c_str())};
  }

  // Reached from the read loop and from the close handler; the first report wins and later ones
  // are dropped.
  void report_end(ReadEnd end) {
    if (m_read_ended) return;
    m_read_ended = true;
    m_deadline.cancel();
    if (m_handlers.end) m_handlers.end(std::move(end));
  }

  static std::string read_error_text(const boost::system::error_code& error) {
    if (error == boost::asio::error::eof || error == beast::http::error::end_of_stream)
      return "the connection ended without a close frame";
    if (error == boost::asio::error::connection_reset) return "read: connection reset by peer";
    if (error == beast::error::timeout) return "read: i/o timeout";
    return "read: " + error_text(error);
  }

  void write_next() {
    if (m_pending.empty() || m_shut_down) {
      m_writing = false;
      return;
    }
    m_writing = true;
    // The frame stays in the queue until on_written(), since a message write reads straight from
    // its data; appending to a deque leaves references to its elements valid.
    Pending& front = m_pending.front();
    auto self = this->shared_from_this();
    // The size has a default because a message write reports an error and a size, a ping or pong
    // the error alone.
    auto finished = [self](const boost::system::error_code& error, std::size_t = 0) { self->on_written(error); };
    switch (front.type) {
      case MessageType::text:
      case MessageType::binary:
        m_stream.text(front.type == MessageType::text);
        m_stream.async_write(boost::asio::buffer(front.data), finished);
        break;
      case MessageType::ping:
        arm_deadline();
        // A control frame carries at most 125 bytes, so of a 130-byte payload the first 125 go
        // out.
        m_stream.async_ping(beast::websocket::ping_data(front.data.substr(0, 125)), finished);
        break;
      case MessageType::pong:
        arm_deadline();
        m_stream.async_pong(beast::websocket::ping_data(front.data.substr(0, 125)), finished);
        break;
      case MessageType::close: {
        // The handshake's own timer bounds the wait for the peer's close frame.
        beast::websocket::stream_base::timeout limits{};
        limits.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_control_deadline);
        limits.idle_timeout = beast::websocket::stream_base::none();
        limits.keep_alive_pings = false;
        m_stream.set_option(limits);
        beast::websocket::close_reason reason;
        // A close payload is also limited to 125 bytes and two hold the code, which leaves 123 for
        // the reason. Code 1000 with "bye" makes five bytes; 1005 leaves both out and sends an
        // empty payload.
        if (!is_reserved_close_code(front.close_code)) {
          reason.code = front.close_code;
          reason.reason = front.data.substr(0, 123);
        }
        // The stream closes the socket as soon as the closing handshake ends.
        count_bytes();
        // Set before the close starts: a read it aborts ends with operation_aborted, and on_read()
        // needs the flag to leave the end to the handler below.
        m_close_started = true;
        m_stream.async_close(reason, [self](const boost::system::error_code& error) {
          // The close frame's own outcome first: whoever hears of the end may drop the connection.
          const bool reading = !self->m_shut_down && self->m_reading;
          self->on_written(error);
          if (reading) {
            ReadEnd end;
            if (!error || error == beast::websocket::error::closed)
              end.close = self->peer_close();
            else
              end.error = base::Error(read_error_text(error));
            self->report_end(std::move(end));
          }
        });
        break;
      }
    }
  }

  // Closes the socket if a ping or pong is still unwritten at the deadline; the aborted operations
  // then fail and report it. One timer is enough, as frames go out singly.
  void arm_deadline() {
    m_deadline.expires_after(m_control_deadline);
    std::weak_ptr<BeastConnection> weak = this->shared_from_this();
    m_deadline.async_wait([weak](const boost::system::error_code& error) {
      if (error) return;
      if (auto self = weak.lock()) self->tcp().close();
    });
  }

  void on_written(const boost::system::error_code& error) {
    if (m_shut_down || m_pending.empty()) return;
    count_bytes_now_and_then();
    m_deadline.cancel();
    // Taken out of the queue before its callback runs, as the callback may call shut_down(), which
    // clears the queue.
    Pending done = std::move(m_pending.front());
    m_pending.pop_front();
    base::Status status;
    // A close frame the peer answered first still went out: the closing handshake is complete.
    if (error && !(done.type == MessageType::close && error == beast::websocket::error::closed))
      status = base::fail("write: " + error_text(error));
    // m_writing is still true here, so a write() from the callback only queues and write_next()
    // below sends it; after a failure the clear below drops it.
    if (done.written) done.written(status);
    if (!status) {
      // Nothing after a failed write can reach the peer in order.
      m_pending.clear();
      m_writing = false;
      return;
    }
    write_next();
  }

  // Counting costs a system call, so a busy connection counts at most every 50 ms.
  void count_bytes_now_and_then() {
    const auto now = std::chrono::steady_clock::now();
    // Skipping loses nothing, because the socket's totals are cumulative: after a count at 0 ms, a
    // call at 30 ms returns and one at 60 ms adds the bytes of both.
    if (now - m_last_count < std::chrono::milliseconds(50)) return;
    m_last_count = now;
    count_bytes();
  }

 public:
  // Adds the bytes moved since the last count to the VU's counters.
  void count_bytes() {
    if (!m_dialer || !tcp().socket().is_open()) return;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    if (!http::detail::read_socket_byte_totals(tcp().socket().native_handle(), sent, received)) return;
    // With 1000 bytes already counted and a total of 1500, 500 are added. The first count starts
    // from 0 and so takes in the handshakes.
    if (sent > m_counted_sent) m_dialer->count_written(sent - m_counted_sent);
    if (received > m_counted_received) m_dialer->count_read(received - m_counted_received);
    m_counted_sent = sent;
    m_counted_received = received;
  }

 private:
  std::shared_ptr<const net::Dialer> m_dialer;
  // Kept for the stream, which refers to it.
  std::shared_ptr<boost::asio::ssl::context> m_tls_context;
  std::chrono::nanoseconds m_control_deadline;
  // Declared after the TLS context, so it is destroyed before it, and ahead of m_deadline, which
  // takes its executor.
  Stream m_stream;
  boost::asio::steady_timer m_deadline;
  beast::flat_buffer m_buffer;
  Handlers m_handlers;
  std::deque<Pending> m_pending;
  bool m_writing = false;
  bool m_shut_down = false;
  bool m_read_ended = false;
  bool m_reading = false;
  bool m_close_started = false;
  std::uint64_t m_counted_sent = 0;
  std::uint64_t m_counted_received = 0;
  std::chrono::steady_clock::time_point m_last_count{};
};

}  // namespace vexa::websocket::detail
