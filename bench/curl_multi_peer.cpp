// The floor under vexa's HTTP path: libcurl alone, with no script engine and no metrics. N easy
// handles loop a keep-alive GET on one multi handle driven by epoll through the socket API (the
// cheapest way to drive curl), for a fixed time. Prints
// "REPORT <requests> <seconds> <p50 ms> <p95 ms> <p99 ms>".
//
// Usage: vexa_curl_multi_peer URL CONNECTIONS SECONDS
#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// State shared by the curl callbacks and the loop in main: on_socket keeps the epoll set matched
// to the sockets curl wants watched, on_timer records how long curl will wait, and main hands
// whatever epoll_wait reports back to curl. The multi handle keeps this object's address, so it
// has to outlive that handle.
struct Loop {
  int epoll = -1;
  // Curl's latest wait in milliseconds; -1 means it has no timer pending.
  long timeout_ms = -1;
};

int on_socket(CURL*, curl_socket_t socket, int what, void* loop_data, void*) {
  auto* loop = static_cast<Loop*>(loop_data);
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(loop->epoll, EPOLL_CTL_DEL, socket, nullptr);
    return 0;
  }
  // No EPOLLET is set, so a socket that still has unread data is reported again by the next
  // epoll_wait.
  epoll_event event{};
  event.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
  event.data.fd = socket;
  // Curl calls again when its interest in a watched socket changes, so MOD is tried first; it
  // fails for a socket not yet in the set, and ADD then registers it.
  if (epoll_ctl(loop->epoll, EPOLL_CTL_MOD, socket, &event) != 0) epoll_ctl(loop->epoll, EPOLL_CTL_ADD, socket, &event);
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* loop_data) {
  static_cast<Loop*>(loop_data)->timeout_ms = timeout_ms;
  return 0;
}

// Returning the full byte count tells curl the body was consumed; a smaller count would fail the
// transfer with a write error.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// Rounds the rank down: with 10 values, 0.95 * 9 = 8.55 picks index 8 in sorted order. The vector
// is reordered in place but keeps its values, so later calls with other fractions remain correct.
double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL CONNECTIONS SECONDS\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  // atoi gives 0 for text that is not a number, which becomes 1 here.
  const int connections = std::max(1, std::atoi(argv[2]));
  const auto duration = std::chrono::seconds(std::max(1, std::atoi(argv[3])));

  curl_global_init(CURL_GLOBAL_DEFAULT);
  Loop loop;
  loop.epoll = epoll_create1(EPOLL_CLOEXEC);
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &loop);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &loop);

  std::vector<CURL*> handles;
  for (int i = 0; i < connections; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);
    curl_multi_add_handle(multi, easy);
    handles.push_back(easy);
  }

  std::vector<double> latencies_ms;
  latencies_ms.reserve(1 << 20);
  const auto started = std::chrono::steady_clock::now();
  const auto ends = started + duration;
  int running = 0;
  // Adding the handles only queued them; this first timeout action starts the transfers.
  curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
  std::vector<epoll_event> events(static_cast<std::size_t>(connections) + 1);
  bool stopping = false;
  // A kicked handle can finish inside the kick, so the loop also runs while its message is unread.
  while (running > 0 || !stopping) {
    // Passing -1 through would block without limit, so 100 ms is used to keep the deadline
    // checked.
    const int ready = epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()),
                                 loop.timeout_ms < 0 ? 100 : static_cast<int>(loop.timeout_ms));
    if (ready <= 0) {
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    for (int i = 0; i < ready; ++i) {
      const int mask = ((events[i].events & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                       ((events[i].events & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                       ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
      curl_multi_socket_action(multi, events[i].data.fd, mask, &running);
    }
    // Once set, finished handles are not added again, so running falls to 0 and the requests in
    // flight complete and are counted.
    stopping = stopping || std::chrono::steady_clock::now() >= ends;
    int queued = 0;
    bool readded = false;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      curl_off_t total_us = 0;
      curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total_us);
      if (message->data.result == CURLE_OK) latencies_ms.push_back(static_cast<double>(total_us) / 1000.0);
      // The message is invalid after this call, so its result is read first. Removing and
      // re-adding restarts a finished handle, while its connection stays in the multi handle's
      // pool for reuse.
      curl_multi_remove_handle(multi, easy);
      if (!stopping) {
        curl_multi_add_handle(multi, easy);
        readded = true;
      }
    }
    // Re-added handles start at once, as an application looping requests would have them.
    if (readded) curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }
  // Measured after the drain, so it can exceed the requested duration.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::size_t requests = latencies_ms.size();
  const double p50 = percentile(latencies_ms, 0.50);
  const double p95 = percentile(latencies_ms, 0.95);
  const double p99 = percentile(latencies_ms, 0.99);
  std::printf("REPORT %zu %.3f %.3f %.3f %.3f\n", requests, seconds, p50, p95, p99);
  for (CURL* easy : handles) curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  // Closed after the multi cleanup, which may still call on_socket while closing pooled
  // connections.
  close(loop.epoll);
  curl_global_cleanup();
  return requests > 0 ? 0 : 1;
}
