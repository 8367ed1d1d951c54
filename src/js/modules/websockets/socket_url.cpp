/*
 * Parses and normalises WebSocket URLs by lending them an HTTP scheme. The scheme is checked
 * first, then swapped for http or https so that the shared parser can do the work, and put back
 * afterwards in the texts derived from the result.
 */
#include "js/modules/websockets/socket_url.h"

#include "base/message_format.h"
#include "http/http_request.h"

namespace vexa::js::modules::websockets {

namespace {

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  return lowered;
}

base::Error invalid_url(std::string_view text, const base::Error& reason) {
  return base::Error(
      base::format_message("WebSocket requires valid url, but got %q which resulted in %s", text, reason.message()));
}

}  // namespace

base::Result<SocketUrl> parse_socket_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  // Text without a colon gets an empty scheme and ends in the error branch below, so the later
  // substr from the colon has a valid position.
  const std::string scheme = colon == std::string_view::npos ? std::string() : lower(text.substr(0, colon));
  const bool secure = scheme == "wss";
  if (scheme != "ws" && !secure) {
    // Only a URL that parses at all has a scheme worth naming.
    auto parsed = vexa::http::parse_url(text);
    if (!parsed) return base::fail(invalid_url(text, parsed.error()));
    return base::fail(base::format_message("WebSocket requires url with scheme ws or wss, but got %q", scheme));
  }
  // The URL parser knows the HTTP schemes; ws and wss have the same form and default ports.
  const std::string as_http = (secure ? "https" : "http") + std::string(text.substr(colon));
  auto parsed = vexa::http::parse_url(as_http);
  if (!parsed) return base::fail(invalid_url(text, parsed.error()));
  // The fragment is looked for in the caller's text. A lone "#" at the very end passes, as nothing
  // follows it.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos && hash + 1 < text.size())
    return base::fail(base::format_message("WebSocket requires no url fragment, but got %q", text.substr(hash + 1)));
  SocketUrl socket;
  socket.url = std::move(*parsed);
  socket.url.scheme = scheme;
  const std::string_view rest = std::string_view(socket.url.text).substr(secure ? 5 : 4);
  socket.text = scheme + std::string(rest);
  // The parsed URL's own text is replaced too, so it agrees with its scheme.
  socket.url.text = socket.text;
  socket.masked = vexa::http::mask_url_credentials(socket.text);
  return socket;
}

}  // namespace vexa::js::modules::websockets
