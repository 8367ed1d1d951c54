#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "debug/dap_message.h"

namespace vexa::debug {

// The largest message body accepted; a larger Content-Length is refused before anything is read.
inline constexpr std::size_t k_max_dap_content_length = 16 * 1024 * 1024;
// The longest header line accepted.
inline constexpr std::size_t k_max_dap_header_line = 64 * 1024;

// Reads Content-Length framed messages from a byte stream.
class DapReader {
 public:
  // Reads up to `size` bytes into `buffer`; 0 is the end of the stream.
  using ReadSome = std::function<base::Result<std::size_t>(char* buffer, std::size_t size)>;

  explicit DapReader(ReadSome read_some) : m_read_some(std::move(read_some)) {}

  // The next message. After a failure, reached_end() tells a closed stream from a broken one.
  base::Result<DapMessage> read();
  bool reached_end() const { return m_reached_end; }

 private:
  // One header line without its line feed; fails at the end of the stream.
  base::Result<std::string> read_line();
  base::Status fill();

  ReadSome m_read_some;
  std::string m_buffer;
  std::size_t m_start = 0;
  bool m_reached_end = false;
};

// The framed form of an encoded message: "Content-Length: N\r\n\r\n" and the JSON.
std::string frame_dap_message(std::string_view json);

}  // namespace vexa::debug
