/*
 * Serves one debugger client over TCP on a thread of its own. The order is listen(), start(),
 * stop(): the thread accepts a client, closes the acceptor, then passes each decoded request to
 * the handler and sends back the replies. m_write_mutex guards m_connection, the sequence number
 * and the closing of sockets, because send() and stop() may run on other threads. However serving
 * ends, the handler's connection_lost() is called, so VUs do not stay paused for a client that is
 * gone.
 */
#include "debug/dap_server.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>

#include "base/message_format.h"
#include "debug/dap_address.h"
#include "debug/dap_reader.h"

namespace vexa::debug {

namespace {

using boost::asio::ip::tcp;

// A stuck IDE may hold a VU's event for this long, never for ever.
constexpr int k_send_timeout_seconds = 10;

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

base::Result<tcp::endpoint> resolve_listen_address(boost::asio::io_context& io, const std::string& address) {
  auto parsed = parse_dap_address(address);
  if (!parsed) return base::fail(parsed.error());
  // No host means this machine only: the debugger hands out script values and source files.
  const std::string host = parsed->host.empty() ? "127.0.0.1" : parsed->host;
  tcp::resolver resolver(io);
  boost::system::error_code error;
  auto results = resolver.resolve(host, std::to_string(parsed->port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || results.empty()) {
    return base::fail(base::format_message("listen tcp %s: %s", address, error ? error.message() : "no address"));
  }
  // A name may resolve to several endpoints; just the first is used.
  return results.begin()->endpoint();
}

}  // namespace

// The acceptor is built from io, so io must be declared first; it is then also destroyed last.
struct DapServer::Sockets {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
};

DapServer::DapServer(std::string address, DapHandler& handler, log::PlainLineLogger& diagnostics)
    : m_address(std::move(address)),
      m_handler(handler),
      m_diagnostics(diagnostics),
      m_sockets(std::make_unique<Sockets>()) {}

// Joins the thread, since destroying a joinable std::thread ends the process. The handler must
// outlive this call, because the thread uses it up to its last step.
DapServer::~DapServer() { stop(); }

base::Status DapServer::listen() {
  auto endpoint = resolve_listen_address(m_sockets->io, m_address);
  if (!endpoint) return base::fail(base::Error::wrap(endpoint.error(), "DAP server listen error"));
  boost::system::error_code error;
  tcp::acceptor& acceptor = m_sockets->acceptor;
  acceptor.open(endpoint->protocol(), error);
  // Lets the port be bound again soon after an earlier run, while old connections still linger.
  // Each step runs only if the ones before it succeeded, so error keeps the first cause.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(*endpoint, error);
  if (!error) acceptor.listen(1, error);
  if (error) {
    // A separate code, so that closing does not overwrite the cause reported below.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return base::fail(base::format_message("DAP server listen error: listen tcp %s: %s", m_address, error.message()));
  }
  // Asked of the socket itself, so a port picked by the system appears as its real number.
  m_listening_address = endpoint_text(acceptor.local_endpoint(error));
  if (m_diagnostics.enabled()) {
    m_diagnostics.print(base::format_message("[vexa-debug] DAP server listening on %s", m_address));
  }
  return {};
}

std::string DapServer::listening_address() const { return m_listening_address; }

void DapServer::start() {
  // Does nothing without a successful listen() or while a thread is unjoined. The thread is tested
  // first, so the acceptor is not read here while serve() may be closing it.
  if (m_thread.joinable() || !m_sockets->acceptor.is_open()) return;
  m_thread = std::thread([this] { serve(); });
}

void DapServer::stop() {
  // Set before the shutdown, so that serve() sees it when it wakes and does not log the stop as an
  // accept error.
  m_stopping.store(true);
  if (m_thread.joinable()) {
    // Shutting the sockets down wakes the task from accept() or recv(); it closes them itself,
    // under the same lock, so no descriptor is shut after it was closed.
    {
      // Released before join(), because serve() needs this lock to close its sockets and would
      // otherwise never finish. A send() in progress holds it too, so stop() may first have to
      // wait for that.
      std::lock_guard lock(m_write_mutex);
      if (m_sockets->acceptor.is_open()) ::shutdown(m_sockets->acceptor.native_handle(), SHUT_RDWR);
      if (m_connection >= 0) ::shutdown(m_connection, SHUT_RDWR);
    }
    m_thread.join();
  }
  std::lock_guard lock(m_write_mutex);
  boost::system::error_code ignored;
  // Needed when listen() ran without start(); after a finished thread, or on a second stop(), the
  // acceptor is already closed.
  m_sockets->acceptor.close(ignored);
}

void DapServer::serve() {
  boost::system::error_code error;
  tcp::socket socket(m_sockets->io);
  m_sockets->acceptor.accept(socket, error);
  {
    // One client only: nobody else may connect while it is served or after it left.
    std::lock_guard lock(m_write_mutex);
    boost::system::error_code ignored;
    m_sockets->acceptor.close(ignored);
  }
  if (error) {
    if (!m_stopping.load() && m_diagnostics.enabled()) {
      m_diagnostics.print(base::format_message("[vexa-debug] DAP server accept error: %s", error.message()));
    }
    // Nobody can attach any more: no VU may wait for an IDE.
    m_handler.connection_lost();
    return;
  }
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (m_diagnostics.enabled()) {
    m_diagnostics.print(base::format_message("[vexa-debug] DAP client connected from %s", endpoint_text(peer)));
  }
  // From here the socket object no longer owns the descriptor, and close_connection() must close
  // it.
  const int connection = socket.release(error);
  if (error) {
    m_handler.connection_lost();
    return;
  }
  timeval timeout{k_send_timeout_seconds, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  {
    std::lock_guard lock(m_write_mutex);
    m_connection = connection;
  }
  // stop() may have run between the accept and the line that sets m_connection, and so found
  // nothing to shut down. The flag was set before it took the lock, so it is visible here, and the
  // first recv() then returns at once.
  if (m_stopping.load()) ::shutdown(connection, SHUT_RDWR);
  serve_connection(connection);
  // Closed before the handler is told, so an event sent during connection_lost() fails with "no
  // DAP connection" and does not go to a dead socket.
  close_connection();
  m_handler.connection_lost();
}

// Handles one request at a time: the next is read after all replies to the last are written. A
// read or decode failure, or a failed send, ends the connection; replies not yet sent are dropped.
void DapServer::serve_connection(int connection) {
  DapReader reader([connection](char* buffer, std::size_t size) -> base::Result<std::size_t> {
    while (true) {
      const ssize_t received = ::recv(connection, buffer, size, 0);
      // Zero means the peer closed its side, which is also the reader's mark for the end of the
      // stream. An interrupted call is repeated.
      if (received >= 0) return static_cast<std::size_t>(received);
      if (errno != EINTR) return base::fail(std::strerror(errno));
    }
  });
  while (true) {
    auto message = reader.read();
    if (!message) {
      if (m_diagnostics.enabled()) {
        m_diagnostics.print(reader.reached_end()
                                ? std::string("[vexa-debug] DAP client disconnected")
                                : base::format_message("[vexa-debug] DAP read error: %v", message.error()));
      }
      return;
    }
    if (m_diagnostics.enabled()) {
      m_diagnostics.print(base::format_message(
          "[vexa-debug] DAP recv: type=%s command=%s seq=%d args=%s", message->type, message->command, message->seq,
          message->arguments ? base::dump_json(*message->arguments) : std::string()));
    }
    // send() locks per message, so an event from another thread may land between two replies but
    // not inside one.
    for (DapMessage& reply : m_handler.handle_message(*message)) {
      if (auto sent = send(std::move(reply)); !sent) {
        if (m_diagnostics.enabled()) {
          m_diagnostics.print(base::format_message("[vexa-debug] DAP write error: %v", sent.error()));
        }
        return;
      }
    }
  }
}

// Closing and resetting under the lock keeps send() and stop() from using a descriptor number that
// the system may already have given to another file.
void DapServer::close_connection() {
  std::lock_guard lock(m_write_mutex);
  if (m_connection < 0) return;
  ::close(m_connection);
  m_connection = -1;
}

// A client that has left still counts until the serving thread notices and closes the connection.
bool DapServer::client_connected() {
  std::lock_guard lock(m_write_mutex);
  return m_connection >= 0;
}

base::Status DapServer::send(DapMessage message) {
  std::lock_guard lock(m_write_mutex);
  if (m_connection < 0) return base::fail("no DAP connection");
  // Replaces the caller's seq. Numbering and writing under one lock makes the numbers rise in the
  // order the messages reach the client.
  message.seq = ++m_seq;
  const std::string framed = frame_dap_message(encode_dap_message(message));
  std::size_t written = 0;
  while (written < framed.size()) {
    // The kernel may take part of the data: if 200 of 500 bytes go out, the next call sends the
    // other 300. MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE could
    // end the process.
    const ssize_t sent = ::send(m_connection, framed.data() + written, framed.size() - written, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // On this blocking socket, these codes mean that the send timeout set in serve() ran out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return base::fail("write timeout");
      return base::fail(std::strerror(errno));
    }
    written += static_cast<std::size_t>(sent);
  }
  return {};
}

}  // namespace vexa::debug
