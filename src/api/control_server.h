#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/control_router.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/logger.h"

namespace vexa::api {

// The REST control server: HTTP/1.1 on one address, network work on its own thread and request
// handling on a small pool of its own, so it keeps answering while the VU workers are saturated
// and a slow request (setup) does not hold up the others.
class ControlServer {
 public:
  // The logger must outlive the server.
  ControlServer(ControlRouter router, base::Logger& logger);
  // Shuts down (with no grace) when still serving.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds "host:port" (an empty host means every interface, port 0 a free port).
  base::Status listen(const std::string& address);
  // The bound port; 0 before listen.
  std::uint16_t port() const;
  // Starts accepting on the server's threads; listen must have succeeded.
  void start();
  // Stops accepting, lets running requests finish for up to `grace`, then closes every connection
  // and waits for the server's threads. Fails when requests were still running after the grace.
  base::Status shutdown(base::Duration grace);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

// Splits "host:port" ("[::1]:80" too); fails for a missing or malformed port.
base::Result<std::pair<std::string, std::uint16_t>> split_host_port(const std::string& address);

}  // namespace vexa::api
