#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace vexa::websocket {

// Frame types as RFC 6455 numbers them.
enum class MessageType : std::uint8_t { text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes a peer may mean but no endpoint may put on the wire: "no code given", "closed
// abnormally" and "TLS failure".
inline constexpr std::uint16_t k_close_no_code = 1005;
inline constexpr std::uint16_t k_close_abnormal = 1006;
inline constexpr std::uint16_t k_close_tls_failure = 1015;
inline constexpr bool is_reserved_close_code(std::uint16_t code) {
  return code == k_close_no_code || code == k_close_abnormal || code == k_close_tls_failure;
}

// The peer's close frame: its code (1005 when it gave none) and reason.
struct CloseFrame {
  std::uint16_t code = k_close_no_code;
  std::string reason;
};

// How reading ended: with the peer's close frame, or with a failure that was not one (a reset,
// a TLS error, the end of the stream without a close frame).
struct ReadEnd {
  std::optional<CloseFrame> close;
  std::optional<base::Error> error;
};

// An open WebSocket connection on one io_context. Every call and every callback happens on that
// io_context's thread. Frames are written one at a time in the order they were given; reading
// runs beside writing. Pings from the peer are answered with a pong carrying the same payload and
// a close frame from the peer is answered with the same code before reading ends.
class Connection {
 public:
  struct Handlers {
    std::function<void(MessageType type, std::string data)> message;
    std::function<void(std::string payload)> ping;
    std::function<void(std::string payload)> pong;
    // Called once, when reading stops for any reason other than shut_down().
    std::function<void(ReadEnd end)> end;
  };
  // The outcome of one write; an empty status means the whole frame was handed to the network.
  using Written = std::function<void(const base::Status& status)>;

  virtual ~Connection() = default;

  // Starts reading whole messages until reading fails.
  virtual void start_reading(Handlers handlers) = 0;
  // Queues a text or binary message, or a ping (a control frame whose data is the payload).
  // A ping that is not written within `control_deadline` ends the connection.
  virtual void write(MessageType type, std::string data, Written written) = 0;
  // Queues the close frame: the code as two bytes and the reason. A reserved code is written as a
  // close frame without a code. The closing handshake then waits for the peer's close frame
  // (reading ends with it) within the control deadline.
  virtual void write_close(std::uint16_t code, std::string reason, Written written) = 0;
  // Drops the network connection at once; queued writes are dropped without their callbacks and
  // reading ends without calling `end`.
  virtual void shut_down() = 0;
  // True once shut_down() ran or reading ended.
  virtual bool is_closed() const = 0;
};

}  // namespace vexa::websocket
