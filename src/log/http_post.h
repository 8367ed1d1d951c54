#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vexa::log {

// A plain-HTTP endpoint split for the client.
struct HttpAddress {
  std::string url;
  std::string host;
  std::string port;
  std::string target;
};

// Accepts "http://host[:port][/path]"; the port defaults to 80 and the path to "/".
base::Result<HttpAddress> parse_http_address(std::string_view url);

struct HttpReply {
  int status = 0;
  std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// POSTs the body and reads the whole reply; the whole exchange ends within the timeout.
base::Result<HttpReply> http_post(const HttpAddress& address, const HttpHeaders& headers, std::string body,
                                  std::chrono::nanoseconds timeout);

}  // namespace vexa::log
