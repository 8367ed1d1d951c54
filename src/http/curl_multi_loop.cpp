#include "http/curl_multi_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <stdexcept>

#include "http/socket_byte_totals.h"

namespace vexa::http::detail {

namespace asio = boost::asio;

namespace {

// Keeps one loop per io_context and stops it when the io_context shuts down.
class CurlMultiService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit CurlMultiService(asio::execution_context& context) : service(context) {}

  std::shared_ptr<CurlMultiLoop> loop(asio::io_context& io) {
    if (!m_loop) m_loop = std::make_shared<CurlMultiLoop>(io);
    return m_loop;
  }

 private:
  void shutdown() override {
    if (m_loop) m_loop->shutdown();
    m_loop.reset();
  }

  std::shared_ptr<CurlMultiLoop> m_loop;
};

}  // namespace

// One socket curl asked us to watch.
struct CurlMultiLoop::Socket {
  Socket(asio::io_context& io, curl_socket_t fd) : descriptor(io, fd), handle(fd) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t handle;
  int wanted = CURL_POLL_NONE;
  bool read_armed = false;
  bool write_armed = false;
  bool gone = false;
};

std::shared_ptr<CurlMultiLoop> CurlMultiLoop::of(asio::io_context& io) {
  return asio::use_service<CurlMultiService>(static_cast<asio::execution_context&>(io)).loop(io);
}

CurlMultiLoop::CurlMultiLoop(asio::io_context& io)
    : m_io(io), m_multi(curl_multi_init()), m_timer(std::make_unique<asio::steady_timer>(io)) {
  if (m_multi == nullptr) throw std::logic_error("curl_multi_init failed");
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiLoop::on_socket);
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiLoop::on_timer);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

CurlMultiLoop::~CurlMultiLoop() {
  shutdown();
  curl_multi_cleanup(m_multi);
  m_blocking_pool.join();
}

void CurlMultiLoop::shutdown() {
  if (m_shut_down) return;
  m_shut_down = true;
  for (auto& [fd, socket] : m_sockets) {
    socket->gone = true;
    socket->descriptor.release();
  }
  m_sockets.clear();
  m_timer.reset();
  m_blocking_pool.stop();
}

void CurlMultiLoop::prepare(CURL* easy, SocketOwner* owner) {
  owner->loop = this;
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMultiLoop::open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, owner);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMultiLoop::close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, owner);
}

void CurlMultiLoop::add(CURL* easy, TransferOwner* owner) {
  curl_easy_setopt(easy, CURLOPT_PRIVATE, owner);
  curl_multi_add_handle(m_multi, easy);
}

void CurlMultiLoop::remove(CURL* easy) { curl_multi_remove_handle(m_multi, easy); }

curl_socket_t CurlMultiLoop::open_socket(void* owner_data, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto* owner = static_cast<SocketOwner*>(owner_data);
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  if (owner->loop != nullptr && !owner->loop->m_shut_down) {
    // A watch left from an earlier socket of the same number belongs to a closed file.
    owner->loop->forget_socket(fd);
    owner->loop->m_opened[fd] = OpenedSocket{owner->dialer};
  }
  return fd;
}

int CurlMultiLoop::close_socket(void* owner_data, curl_socket_t fd) {
  auto* owner = static_cast<SocketOwner*>(owner_data);
  CurlMultiLoop* loop = owner->loop;
  if (loop != nullptr && !loop->m_shut_down) {
    loop->count_socket_bytes(fd);
    loop->m_opened.erase(fd);
    loop->forget_socket(fd);
  }
  return ::close(fd);
}

void CurlMultiLoop::forget_socket(curl_socket_t fd) {
  if (const auto found = m_sockets.find(fd); found != m_sockets.end()) {
    found->second->gone = true;
    found->second->descriptor.release();
    m_sockets.erase(found);
  }
}

void CurlMultiLoop::count_socket_bytes(curl_socket_t fd) {
  const auto found = m_opened.find(fd);
  if (found == m_opened.end() || found->second.dialer == nullptr) return;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  if (!read_socket_byte_totals(fd, sent, received)) return;
  OpenedSocket& opened = found->second;
  if (sent > opened.counted_sent) opened.dialer->count_written(sent - opened.counted_sent);
  if (received > opened.counted_received) opened.dialer->count_read(received - opened.counted_received);
  opened.counted_sent = std::max(sent, opened.counted_sent);
  opened.counted_received = std::max(received, opened.counted_received);
}

int CurlMultiLoop::on_socket(CURL*, curl_socket_t fd, int what, void* loop_data, void*) {
  static_cast<CurlMultiLoop*>(loop_data)->watch(fd, what);
  return 0;
}

void CurlMultiLoop::watch(curl_socket_t fd, int what) {
  if (m_shut_down) return;
  auto found = m_sockets.find(fd);
  if (what == CURL_POLL_REMOVE) {
    // A kept-alive connection rests between requests: its watch stays registered (no system
    // calls to drop and add it again) and is dropped when the socket closes. Sockets we did not
    // open are closed without telling us, so Asio forgets them now.
    if (found == m_sockets.end()) return;
    if (!m_opened.contains(fd)) return forget_socket(fd);
    found->second->wanted = CURL_POLL_NONE;
    return;
  }
  if (found == m_sockets.end()) found = m_sockets.emplace(fd, std::make_shared<Socket>(m_io, fd)).first;
  const std::shared_ptr<Socket>& socket = found->second;
  socket->wanted = what;
  if ((what & CURL_POLL_IN) != 0 && !socket->read_armed) arm(socket, false);
  if ((what & CURL_POLL_OUT) != 0 && !socket->write_armed) arm(socket, true);
}

void CurlMultiLoop::arm(const std::shared_ptr<Socket>& socket, bool for_writing) {
  (for_writing ? socket->write_armed : socket->read_armed) = true;
  const auto direction =
      for_writing ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read;
  socket->descriptor.async_wait(
      direction, [self = shared_from_this(), socket, for_writing](const boost::system::error_code& error) {
        (for_writing ? socket->write_armed : socket->read_armed) = false;
        if (error || socket->gone || self->m_shut_down) return;
        const int flag = for_writing ? CURL_POLL_OUT : CURL_POLL_IN;
        if ((socket->wanted & flag) == 0) return;
        self->act(socket->handle, for_writing ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
        // Curl keeps wanting the direction without saying so again: wait once more.
        if (!socket->gone && (socket->wanted & flag) != 0 && !(for_writing ? socket->write_armed : socket->read_armed))
          self->arm(socket, for_writing);
      });
}

int CurlMultiLoop::on_timer(CURLM*, long timeout_ms, void* loop_data) {
  auto* loop = static_cast<CurlMultiLoop*>(loop_data);
  if (loop->m_shut_down || !loop->m_timer) return 0;
  if (timeout_ms < 0) {
    // An armed timer fires with nothing wanted and does nothing.
    loop->m_timer_wanted.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    // "Act now" comes once or more per transfer: a posted call costs no timer re-arm (a system call).
    // A timer left armed from before fires later as a spurious timeout, which curl ignores.
    asio::post(loop->m_io, [weak = loop->weak_from_this()] {
      if (auto self = weak.lock(); self && !self->m_shut_down) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  loop->m_timer_wanted = deadline;
  if (!loop->m_timer_armed || *loop->m_timer_armed > deadline) loop->arm_timer(deadline);
  return 0;
}

void CurlMultiLoop::arm_timer(std::chrono::steady_clock::time_point deadline) {
  m_timer_armed = deadline;
  const std::uint64_t generation = ++m_timer_generation;
  m_timer->expires_at(deadline);
  m_timer->async_wait([weak = weak_from_this(), generation](const boost::system::error_code& error) {
    auto self = weak.lock();
    // A replaced wait (aborted, or fired just before its replacement) is not this timer's any more.
    if (!self || self->m_shut_down || !self->m_timer || generation != self->m_timer_generation) return;
    self->m_timer_armed.reset();
    if (error || !self->m_timer_wanted) return;
    if (*self->m_timer_wanted > std::chrono::steady_clock::now()) {
      self->arm_timer(*self->m_timer_wanted);
      return;
    }
    self->m_timer_wanted.reset();
    self->act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void CurlMultiLoop::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(m_multi, fd, events, &running);
  finish_done_transfers();
}

void CurlMultiLoop::finish_done_transfers() {
  // An owner's completion may start new transfers (a redirect) and so come back here.
  if (m_acting) return;
  m_acting = true;
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &remaining)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    // The wire bytes of the connection, read while the handle still holds it (removing the handle
    // hands the connection back to the pool and forgets which socket it used).
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
      count_socket_bytes(socket);
    }
    curl_multi_remove_handle(m_multi, easy);
    if (owner != nullptr) static_cast<TransferOwner*>(owner)->on_transfer_done(easy, result);
  }
  m_acting = false;
}

}  // namespace vexa::http::detail
