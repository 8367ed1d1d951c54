#pragma once

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

#include "net/dialer.h"

namespace vexa::http::detail {

// Told when its transfer ends; stored in the easy handle's CURLOPT_PRIVATE.
class TransferOwner {
 public:
  virtual void on_transfer_done(CURL* easy, CURLcode result) = 0;

 protected:
  ~TransferOwner() = default;
};

// Who opened a socket: the loop that drives it and the dialer that counts its bytes. Lives as
// long as the connections made with it (the transport that owns them).
struct SocketOwner {
  class CurlMultiLoop* loop = nullptr;
  const net::Dialer* dialer = nullptr;
};

// One curl multi handle driven by one io_context: curl's socket and timer callbacks become Asio
// waits, so every transfer of the worker's VUs progresses on the worker's own thread. One per
// io_context (CurlMultiLoop::of); transports share it and keep it alive.
class CurlMultiLoop : public std::enable_shared_from_this<CurlMultiLoop> {
 public:
  // The loop of this io_context, created on first use and torn down with the io_context.
  static std::shared_ptr<CurlMultiLoop> of(boost::asio::io_context& io);

  explicit CurlMultiLoop(boost::asio::io_context& io);
  ~CurlMultiLoop();
  CurlMultiLoop(const CurlMultiLoop&) = delete;
  CurlMultiLoop& operator=(const CurlMultiLoop&) = delete;

  // Installs the socket callbacks on an easy handle; the owner's dialer counts the bytes of the
  // sockets it opens.
  void prepare(CURL* easy, SocketOwner* owner);
  // Starts the transfer; the owner hears of its end through on_transfer_done.
  void add(CURL* easy, TransferOwner* owner);
  // Stops a transfer without telling its owner.
  void remove(CURL* easy);
  // Adds the bytes the connection moved since it was last counted to its dialer's counters.
  void count_socket_bytes(curl_socket_t socket);
  // Runs slow work (a name lookup) off the worker thread.
  boost::asio::thread_pool& blocking_pool() { return m_blocking_pool; }
  boost::asio::io_context& io_context() { return m_io; }
  // The io_context is going away: no more Asio waits. Transfers still added never finish.
  void shutdown();

 private:
  struct Socket;

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* loop, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* loop);
  static curl_socket_t open_socket(void* owner, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* owner, curl_socket_t socket);

  void watch(curl_socket_t socket, int what);
  void arm(const std::shared_ptr<Socket>& socket, bool for_writing);
  void forget_socket(curl_socket_t socket);
  void arm_timer(std::chrono::steady_clock::time_point deadline);
  void act(curl_socket_t socket, int events);
  void finish_done_transfers();

  boost::asio::io_context& m_io;
  CURLM* m_multi;
  std::unique_ptr<boost::asio::steady_timer> m_timer;
  // When curl wants its timeout action; the timer may be armed earlier and is then re-armed
  // when it fires (curl moves its deadline with every transfer, re-arming costs a system call).
  std::optional<std::chrono::steady_clock::time_point> m_timer_wanted;
  std::optional<std::chrono::steady_clock::time_point> m_timer_armed;
  std::uint64_t m_timer_generation = 0;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> m_sockets;
  // Sockets opened for a dialer, to count their bytes until they close.
  struct OpenedSocket {
    const net::Dialer* dialer = nullptr;
    std::uint64_t counted_sent = 0;
    std::uint64_t counted_received = 0;
  };
  std::unordered_map<curl_socket_t, OpenedSocket> m_opened;
  boost::asio::thread_pool m_blocking_pool{1};
  bool m_shut_down = false;
  bool m_acting = false;
};

}  // namespace vexa::http::detail
