#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/parsed_url.h"

namespace vexa::js::modules::websockets {

// A ws or wss URL as a WebSocket uses it.
struct SocketUrl {
  // Scheme "ws" or "wss"; the port defaults to 80 or 443.
  vexa::http::ParsedUrl url;
  // The normalised text, as scripts see it.
  std::string text;
  // The text with user information masked, for tags and logs.
  std::string masked;
};

// Fails with "WebSocket requires valid url, but got %q which resulted in %s", "WebSocket requires
// url with scheme ws or wss, but got %q" or "WebSocket requires no url fragment, but got %q".
base::Result<SocketUrl> parse_socket_url(std::string_view text);

}  // namespace vexa::js::modules::websockets
