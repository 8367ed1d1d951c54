/*
 * Writes a hop's request and response as readable text to the log, under fields that tie the two
 * together. For each hop log_request comes first: it picks a new id, empties the body buffer and,
 * in full mode, registers the curl callback. While the transfer runs, the callback collects
 * incoming body bytes, and log_response then prints them under the same id. The text builders are
 * static and use no state of the dump.
 */
#include "http/http_debug_dump.h"

#include <openssl/rand.h>

#include <array>

namespace vexa::http {

namespace {

// A random (version 4) UUID.
std::string random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) bytes.fill(0);
  // The top four bits become the version, 4, and below the top two bits of byte 8 become the
  // variant, 10. A byte 6 of 0xff turns into 0x4f and a byte 8 of 0xff into 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 dashes,
    // the 36 reserved above.
    if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
    text += k_hex[bytes[index] >> 4];
    text += k_hex[bytes[index] & 0x0f];
  }
  return text;
}

// Credentials never reach the log: an authorization header shows its scheme only.
void append_headers(std::string& text, const HeaderList& headers) {
  for (const HeaderField& field : headers.fields()) {
    text += field.name;
    text += ": ";
    if (equals_ignoring_case(field.name, "Authorization") || equals_ignoring_case(field.name, "Proxy-Authorization")) {
      const std::size_t space = field.value.find(' ');
      // "Basic abc" is shown as "Basic ****". A value without a space has no recognisable scheme,
      // so it is masked whole.
      text += space == std::string::npos ? std::string("****") : field.value.substr(0, space) + " ****";
    } else {
      text += field.value;
    }
    text += '\n';
  }
}

// Dumps show CR LF line ends as LF, bodies included.
void append_with_lf_line_ends(std::string& text, std::string_view body) {
  for (std::size_t index = 0; index < body.size(); ++index) {
    // Only a CR directly before an LF is dropped; a lone CR, or one that ends the body, is kept.
    if (body[index] == '\r' && index + 1 < body.size() && body[index + 1] == '\n') continue;
    text += body[index];
  }
}

}  // namespace

HttpDebugDump::HttpDebugDump(net::HttpDebugMode mode, base::Logger& logger, std::uint64_t vu_id, std::int64_t iteration,
                             const metrics::TagsAndMeta& tags_and_meta)
    : m_mode(mode), m_logger(logger) {
  m_fields.emplace_back("source", std::string("http-debug"));
  m_fields.emplace_back("vu", static_cast<std::int64_t>(vu_id));
  m_fields.emplace_back("iter", iteration);
  if (tags_and_meta.metadata)
    for (const auto& [key, value] : *tags_and_meta.metadata) m_fields.emplace_back(key, value);
  for (const auto& [key, value] : tags_and_meta.tags.to_map()) m_fields.emplace_back(key, value);
  // This must stay the last field, because log_request writes each hop's id into the back of the
  // list.
  m_fields.emplace_back("request_id", std::string());
}

std::string HttpDebugDump::request_text(std::string_view method, const ParsedUrl& url, const HeaderList& headers,
                                        const std::optional<std::string>& body, net::HttpDebugMode mode) {
  std::string text = "Request:\n";
  text += method;
  text += ' ';
  text += url.path;
  if (!url.query.empty()) text += "?" + url.query;
  text += " HTTP/1.1\n";
  // Host and Content-Length are filled in only when the caller's headers lack them, so neither
  // appears twice. The length is printed in either mode, even if the body itself is left out.
  if (!headers.contains("Host")) text += "Host: " + url.authority() + "\n";
  append_headers(text, headers);
  if (body && !headers.contains("Content-Length")) text += "Content-Length: " + std::to_string(body->size()) + "\n";
  text += '\n';
  if (mode == net::HttpDebugMode::full && body) append_with_lf_line_ends(text, *body);
  text += '\n';
  return text;
}

std::string HttpDebugDump::response_text(std::string_view status_line, const HeaderList& headers, std::string_view body,
                                         net::HttpDebugMode mode) {
  std::string text = "Response:\n";
  text += status_line;
  text += '\n';
  append_headers(text, headers);
  text += '\n';
  if (mode == net::HttpDebugMode::full) append_with_lf_line_ends(text, body);
  text += '\n';
  return text;
}

void HttpDebugDump::log_request(CURL* easy, std::string_view method, const ParsedUrl& url, const HeaderList& headers,
                                const std::optional<std::string>& body) {
  m_fields.back().second = random_uuid();
  m_response_body.clear();
  std::string text = request_text(method, url, headers, body, m_mode);
  if (m_mode == net::HttpDebugMode::full) {
    // Curl calls the debug function only while verbose is on, so all three options are needed, and
    // they must be set before the transfer runs. Curl keeps the bare pointer to this dump, which
    // therefore has to outlive the transfer or be unregistered first.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &HttpDebugDump::on_curl_debug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  }
  m_logger.info(text, m_fields);
}

void HttpDebugDump::log_response(std::string_view status_line, const HeaderList& headers) {
  // An empty status line means there is no response to show, so nothing is logged. Any bytes
  // collected stay until the next log_request clears them.
  if (status_line.empty()) return;
  m_logger.info(response_text(status_line, headers, m_response_body, m_mode), m_fields);
  m_response_body.clear();
}

int HttpDebugDump::on_curl_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* dump) {
  // Curl's data is not null-terminated, so the size must be passed. Headers, outgoing data and
  // curl's own messages are ignored here.
  if (type == CURLINFO_DATA_IN) static_cast<HttpDebugDump*>(dump)->m_response_body.append(data, size);
  return 0;
}

}  // namespace vexa::http
