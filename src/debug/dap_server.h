#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "debug/dap_handler.h"
#include "debug/dap_message.h"
#include "log/plain_line_logger.h"

namespace vexa::debug {

// Serves the Debug Adapter Protocol to one IDE over one TCP connection. Listening is done before
// the run goes on, so a bad address ends the run with an error instead of leaving VUs waiting; then
// one task accepts exactly one client and serves it until it goes away. VU threads send events
// through send(); every message is written whole under one mutex, so sequence numbers grow in
// the order messages reach the wire.
class DapServer final : public DapMessageSink {
 public:
  // "host:port"; an empty host listens on loopback only.
  DapServer(std::string address, DapHandler& handler,
            log::PlainLineLogger& diagnostics = log::PlainLineLogger::instance());
  ~DapServer() override;
  DapServer(const DapServer&) = delete;
  DapServer& operator=(const DapServer&) = delete;

  // Binds and listens; fails with "DAP server listen error: %w".
  base::Status listen();
  // The bound address with its port, as "host:port"; empty before listen().
  std::string listening_address() const;
  // Starts the task that accepts one client and serves it. Requires a successful listen().
  void start();
  // Closes the listener and the connection and waits for the task. Idempotent.
  void stop();

  // Whether a client is connected and served now.
  bool client_connected();

  base::Status send(DapMessage message) override;

 private:
  struct Sockets;
  void serve();
  void serve_connection(int connection);
  void close_connection();

  std::string m_address;
  DapHandler& m_handler;
  log::PlainLineLogger& m_diagnostics;
  std::unique_ptr<Sockets> m_sockets;
  std::string m_listening_address;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};

  // Guards the connection and the sequence number; held for the whole write of one message.
  std::mutex m_write_mutex;
  int m_connection = -1;
  std::int64_t m_seq = 0;
};

}  // namespace vexa::debug
