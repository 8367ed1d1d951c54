#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/logger.h"
#include "dashboard/event_stream.h"

namespace vexa::dashboard {

// One answer of the dashboard's server to a path other than "/events".
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  // Sent as the Location header when not empty.
  std::string location;
};
// Answers a request path (without its query); runs on the server's network thread.
using PageRoutes = std::function<HttpAnswer(std::string_view path)>;

// The dashboard's HTTP server: "/events" streams the EventStream to every subscriber, any other
// path goes to the page routes. One network thread; a request's headers must arrive within 1 s.
// "/events" sends no Access-Control-Allow-Origin header, so only the dashboard's own page (same
// origin) can read a run's data.
class DashboardServer {
 public:
  // The logger must outlive the server.
  DashboardServer(std::shared_ptr<EventStream> events, PageRoutes routes, base::Logger& logger);
  // Closes everything without waiting for subscribers.
  ~DashboardServer();
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // Binds host and port (0 picks a free one); the error names the address as "listen tcp <address>: ...".
  base::Status listen(const std::string& host, std::uint16_t port);
  // The bound port; 0 before listen.
  std::uint16_t port() const;
  // Starts accepting on the network thread; listen must have succeeded.
  void start();
  // Stops accepting, waits up to `grace` for every event subscriber to disconnect (a browser closes
  // its stream on the last event), then closes every connection and joins the network thread.
  // Returns whether every subscriber left within the grace.
  bool stop(base::Duration grace);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vexa::dashboard
