/*
 * Cuts a byte stream into messages and frames outgoing ones. read() takes header lines up to a
 * blank one, then waits for the announced number of body bytes and decodes them. fill() is the one
 * place that reads from the stream; bytes beyond the current message stay in m_buffer, from
 * m_start on, for the next call.
 */
#include "debug/dap_reader.h"

#include <charconv>

#include "base/message_format.h"

namespace vexa::debug {

namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view k_length_prefix = "Content-Length:";

}  // namespace

// Appends one chunk of at most 4096 bytes. It may erase the front of m_buffer, so no view or index
// into the buffer may be kept across a call.
base::Status DapReader::fill() {
  // Consumed bytes go before more are read, so the buffer holds one message at most.
  if (m_start > 0) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  char chunk[4096];
  auto read = m_read_some(chunk, sizeof chunk);
  if (!read) return base::fail(read.error());
  if (*read == 0) {
    m_reached_end = true;
    return base::fail("EOF");
  }
  m_buffer.append(chunk, *read);
  return {};
}

base::Result<std::string> DapReader::read_line() {
  // Counted from m_start, which fill() moves.
  std::size_t searched = 0;
  while (true) {
    const std::size_t feed = m_buffer.find('\n', m_start + searched);
    if (feed != std::string::npos) {
      std::string line = m_buffer.substr(m_start, feed - m_start);
      m_start = feed + 1;
      return line;
    }
    // Skips bytes already searched. With m_start 100 and 130 bytes buffered, searched is 30;
    // fill() moves m_start to 0, and the search resumes at 30, the first new byte.
    searched = m_buffer.size() - m_start;
    if (m_buffer.size() - m_start > k_max_dap_header_line) return base::fail("DAP header line too long");
    if (auto filled = fill(); !filled) return base::fail(filled.error());
  }
}

base::Result<DapMessage> DapReader::read() {
  std::size_t content_length = 0;
  while (true) {
    auto line = read_line();
    if (!line) return base::fail(line.error());
    // Trimming also drops the carriage return that read_line() leaves, so "\r" counts as the blank
    // line ending the headers.
    const std::string_view header = trim(*line);
    if (header.empty()) break;
    if (header.size() < k_length_prefix.size() || !header.starts_with(k_length_prefix)) continue;
    const std::string_view value = trim(header.substr(k_length_prefix.size()));
    std::int64_t length = 0;
    std::string_view digits = value;
    // std::from_chars takes no plus sign, so "+42" is read as "42". The end check below refuses
    // "42x".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || length < 0) {
      return base::fail(base::format_message("invalid Content-Length: %s", value));
    }
    if (static_cast<std::uint64_t>(length) > k_max_dap_content_length) {
      return base::fail(
          base::format_message("Content-Length %d exceeds the limit of %d bytes", length, k_max_dap_content_length));
    }
    content_length = static_cast<std::size_t>(length);
  }
  // A length of zero ends up here too. If the header is repeated, the last value counts.
  if (content_length == 0) return base::fail("missing Content-Length header");
  while (m_buffer.size() - m_start < content_length) {
    if (auto filled = fill(); !filled) {
      if (m_reached_end) {
        // Cleared because a stream ending inside a body is reported as broken, not as a normal
        // close.
        m_reached_end = false;
        return base::fail("unexpected EOF");
      }
      return base::fail(filled.error());
    }
  }
  const std::string_view body(m_buffer.data() + m_start, content_length);
  auto message = decode_dap_message(body);
  // The body is consumed even if decoding failed, so the next read() starts at the following
  // header.
  m_start += content_length;
  if (!message) return base::fail(base::format_message("invalid DAP message: %w", message.error()));
  return message;
}

// The length counts bytes, not characters: "{}" gives 2, and a two-byte UTF-8 letter adds 2.
std::string frame_dap_message(std::string_view json) {
  std::string framed = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n";
  framed.append(json);
  return framed;
}

}  // namespace vexa::debug
