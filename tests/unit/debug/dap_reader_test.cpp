/*
 * Checks how DAP messages are read from a byte stream and written back as JSON. The reading tests
 * feed a DapReader from a string through a callback that advances a position owned by the test, so
 * each read() resumes where the last one stopped. The encoding test needs no reader and compares
 * the exact text of a failed response and an event.
 */
#include "debug/dap_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vexa::debug {
namespace {

// A reader over fixed bytes, handed out a few at a time as a socket would.
DapReader reader_over(const std::string& bytes, std::size_t& position) {
  // Both references are kept by the reader, so the string and the position must outlive it.
  return DapReader([&bytes, &position](char* buffer, std::size_t size) -> base::Result<std::size_t> {
    // At most 7 bytes per call splits headers and bodies across reads; once the position reaches
    // the size, the count is 0, which stands for end of input.
    const std::size_t count = std::min({size, bytes.size() - position, std::size_t{7}});
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return count;
  });
}

// Framed messages come back whole, one after another, with other header lines ignored.
TEST(DapReaderTest, ReadsConsecutiveMessages) {
  // The second frame is written by hand: its body is exactly 40 bytes, and X-Other comes before
  // the length.
  const std::string bytes = frame_dap_message(R"({"seq":1,"type":"request","command":"threads"})") +
                            "X-Other: 1\r\nContent-Length: 40\r\n\r\n" + R"({"seq":2,"type":"request","arguments":7})";
  std::size_t position = 0;
  DapReader reader = reader_over(bytes, position);
  auto first = reader.read();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->command, "threads");
  auto second = reader.read();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->seq, 2);
  EXPECT_EQ(second->arguments, base::OrderedJson(7));
  // Input ending between messages still fails the read, but reached_end() tells it from a broken
  // frame.
  auto end = reader.read();
  EXPECT_FALSE(end);
  EXPECT_TRUE(reader.reached_end());
}

// Bad headers and bodies fail with the message that ends the connection.
TEST(DapReaderTest, BadFramesFail) {
  // A lower-case header name and a length of 0 both count as a missing header.
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"content-length: 2\r\n\r\n{}", "missing Content-Length header"},
      {"Content-Length: 0\r\n\r\n", "missing Content-Length header"},
      {"Content-Length: abc\r\n\r\n", "invalid Content-Length: abc"},
      {"Content-Length: -5\r\n\r\n", "invalid Content-Length: -5"},
      {"Content-Length: 99999999999\r\n\r\n", "Content-Length 99999999999 exceeds the limit of 16777216 bytes"},
      {"Content-Length: 5\r\n\r\nhello", "invalid DAP message: "},
      {"Content-Length: 2\r\n\r\n[]", "invalid DAP message: a message must be a JSON object"},
      {"Content-Length: 11\r\n\r\n{\"seq\":\"1\"}", "invalid DAP message: field \"seq\" is not an integer"},
      {"Content-Length: 10\r\n\r\n{}", "unexpected EOF"},
  };
  for (const auto& [bytes, error] : cases) {
    std::size_t position = 0;
    DapReader reader = reader_over(bytes, position);
    auto message = reader.read();
    ASSERT_FALSE(message) << bytes;
    // Only the prefix is compared, since a JSON parse error adds its own detail.
    EXPECT_TRUE(message.error().message().starts_with(error)) << bytes << " -> " << message.error().message();
    // This holds even for the last case, where input stops after 2 of 10 body bytes.
    EXPECT_FALSE(reader.reached_end()) << bytes;
  }
}

// Encoding leaves out empty fields and keeps the protocol's key order.
TEST(DapMessageTest, EncodesInKeyOrderWithoutEmptyFields) {
  DapMessage request;
  request.seq = 4;
  request.command = "scopes";
  DapMessage failed = dap_failed_response(request, "invalid scopes arguments");
  failed.seq = 9;
  // A false success is left out like an empty field, and the request's seq 4 returns as
  // request_seq.
  EXPECT_EQ(encode_dap_message(failed),
            R"({"seq":9,"type":"response","command":"scopes","request_seq":4,"message":"invalid scopes arguments"})");
  DapMessage event = dap_event("initialized");
  event.seq = 2;
  EXPECT_EQ(encode_dap_message(event), R"({"seq":2,"type":"event","event":"initialized"})");
}

}  // namespace
}  // namespace vexa::debug
