// The benchmark's fixture target: the test fixture server on 127.0.0.1 with an endpoint that answers
// after a fixed delay. Prints "listening on port N", then serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>

#include "support/http_fixture_server.h"

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before the server's threads start, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vexa::test_support::HttpFixtureServer server;
  vexa::test_support::FixtureResponse delayed;
  delayed.body = "delayed";
  delayed.delay = std::chrono::milliseconds(50);
  server.respond("/delay/50", delayed);
  vexa::test_support::FixtureResponse small;
  small.body = std::string(100, 'x');
  server.respond("/small", small);

  std::printf("listening on port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
