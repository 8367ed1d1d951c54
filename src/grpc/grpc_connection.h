#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vexa::grpc {

// Metadata as it goes on the wire: lower-case keys, a key ending in "-bin" with raw bytes.
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct TlsSettings {
  // Off only when the user asked to skip verification.
  bool verify_server = true;
  // PEM roots trusted beside the system's.
  std::vector<std::string> extra_root_certificates;
  // The client certificate chain and its key, both PEM; empty: none.
  std::string certificate_chain;
  std::string private_key;
};

struct ConnectSettings {
  // Where the channel connects, in gRPC's target syntax ("ipv4:127.0.0.1:50051").
  std::string target;
  // The host name the server's certificate must name; empty: the target's.
  std::string server_name;
  bool plaintext = false;
  TlsSettings tls;
  // The :authority of every call; empty: the server name and port.
  std::string authority;
  // Put in front of the library's own product token.
  std::string user_agent;
  int max_receive_size = 0;
  int max_send_size = 0;
  std::chrono::milliseconds timeout{60000};
};

struct CallSettings {
  Metadata metadata;
  // No value: no deadline.
  std::optional<std::chrono::milliseconds> timeout;
};

// How an RPC ended, with what the server sent.
struct CallOutcome {
  int status_code = 0;
  std::string status_message;
  // The serialised google.rpc.Status the server attached, when it did.
  std::string status_details;
  // The response in the wire format (unary calls).
  std::string response;
  Metadata headers;
  Metadata trailers;
  // The remote address, host part only; empty when no connection was used.
  std::string peer_host;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  // The call ran into its deadline or was cancelled: it emits no duration sample.
  bool context_ended = false;
  // Approximate bytes on the wire (gRPC does not show its socket's counts): every message with its
  // 5-byte frame prefix, and the method, metadata and status as header text.
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

// What a stream reports, on gRPC's threads; each call must only hand the news on.
struct StreamEvents {
  std::function<void(std::string message)> on_message;
  // Once, last: the outcome (status, headers and trailers).
  std::function<void(CallOutcome outcome)> on_done;
};

// One open stream: writes are queued and sent one at a time, never waiting.
class ClientStream {
 public:
  virtual ~ClientStream() = default;
  virtual void write(std::string message) = 0;
  // Closes the sending side once the queued writes are sent.
  virtual void finish_writing() = 0;
  virtual void cancel() = 0;
};

// One channel to a server, shared by every call of a client; safe for concurrent calls.
class Connection {
 public:
  virtual ~Connection() = default;

  // Completion runs on one of gRPC's threads.
  virtual void unary_call(const std::string& method, std::string request, CallSettings settings,
                          std::function<void(CallOutcome)> done) = 0;
  virtual std::shared_ptr<ClientStream> start_stream(const std::string& method, CallSettings settings,
                                                     StreamEvents events) = 0;
};

// Dials and waits until the channel is ready: fails at once when the server refuses or the
// handshake fails, and with "context deadline exceeded" after the timeout. Blocks its caller.
base::Result<std::shared_ptr<Connection>> dial(const ConnectSettings& settings);

// The product token gRPC adds after a user agent.
std::string library_user_agent();

}  // namespace vexa::grpc
