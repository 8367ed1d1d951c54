#pragma once

#include <string>

#include "api/control_surface.h"
#include "base/context.h"

namespace vexa::api {

// One request as the server read it.
struct ApiRequest {
  std::string method;
  // The path with its query, as sent.
  std::string target;
  std::string body;
  // Set when the body could not be read (too large, cut off); the body is then empty.
  std::string body_error;
};

struct ApiResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Whether the profiler pages are served.
enum class Profiling : std::uint8_t { disabled, enabled };

// The control API's routes over one run. Stateless apart from the surface; handle() may be called
// from several threads at once.
class ControlRouter {
 public:
  ControlRouter(ControlSurface surface, Profiling profiling);

  // Answers one request and writes the request log line. The context ends when the server stops;
  // setup and teardown run under it.
  ApiResponse handle(const ApiRequest& request, const base::Context& request_context) const;

 private:
  ApiResponse route(const ApiRequest& request, const std::string& path, const base::Context& request_context) const;
  ApiResponse status(const std::string& method, const std::string& body, const std::string& body_error) const;
  ApiResponse metrics(const std::string& method, const std::string* name) const;
  ApiResponse groups(const std::string& method, const std::string* id) const;
  ApiResponse setup(const ApiRequest& request, const base::Context& request_context) const;
  ApiResponse teardown(const std::string& method, const base::Context& request_context) const;
  ApiResponse status_response() const;

  ControlSurface m_surface;
  Profiling m_profiling;
  mutable base::NullLogger m_null_logger;
  base::Logger* m_logger;
};

// Decodes %XX escapes of a URL path; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

}  // namespace vexa::api
