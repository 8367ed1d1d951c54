#include "http/body_compression.h"

#include <gtest/gtest.h>

#include "support/http_fixture_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureRequest;
using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using testing::TransportHarness;

std::string hex_prefix(const std::string& bytes, std::size_t count) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t index = 0; index < std::min(count, bytes.size()); ++index) {
    const auto byte = static_cast<unsigned char>(bytes[index]);
    text += k_hex[byte >> 4];
    text += k_hex[byte & 0x0f];
  }
  return text;
}

// Every compression and stack of them reaches the server with the names in Content-Encoding, in
// the given order, and a body that decodes (last name first) back to the original: the server
// echoes it under the same Content-Encoding and the response decoders undo it.
TEST(RequestBodyCompression, EachAlgorithmAndStackDecodesToTheOriginal) {
  struct Case {
    std::vector<CompressionType> compressions;
    std::string header;
    // The first bytes on the wire: the outermost format's magic, where it has one.
    std::string magic;
  };
  const std::vector<Case> cases = {
      {{CompressionType::gzip}, "gzip", "1f8b"},
      {{CompressionType::deflate}, "deflate", "78"},
      {{CompressionType::br}, "br", ""},
      {{CompressionType::zstd}, "zstd", "28b52ffd"},
      {{CompressionType::gzip, CompressionType::br}, "gzip, br", ""},
      {{CompressionType::br, CompressionType::zstd}, "br, zstd", "28b52ffd"},
      {{CompressionType::zstd, CompressionType::deflate, CompressionType::gzip}, "zstd, deflate, gzip", "1f8b"},
  };
  HttpFixtureServer server;
  server.handle("/echo", [](const FixtureRequest& request) {
    return FixtureResponse{.headers = {{"Content-Encoding", request.header("Content-Encoding")}}, .body = request.body};
  });
  std::string original;
  for (int line = 0; line < 200; ++line) original += "line " + std::to_string(line) + " of a compressible body\n";
  TransportHarness harness;
  for (const Case& test : cases) {
    HttpRequest request = harness.request(server.base_url() + "/echo");
    request.method = "POST";
    request.body = original;
    request.compressions = test.compressions;
    HttpResult result = harness.run(std::move(request));
    ASSERT_TRUE(result.has_value()) << test.header;
    EXPECT_EQ(result->error, "") << test.header;
    EXPECT_EQ(result->body, original) << test.header;
    EXPECT_EQ(result->request.body, original) << "the request record shows the body before compression";
    const FixtureRequest seen = server.requests().back();
    EXPECT_EQ(seen.header("Content-Encoding"), test.header);
    EXPECT_LT(seen.body.size(), original.size()) << test.header;
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
    EXPECT_TRUE(hex_prefix(seen.body, 4).starts_with(test.magic)) << test.header << ": " << hex_prefix(seen.body, 4);
  }
}

// An empty body still compresses to a valid (non-empty) stream for every algorithm.
TEST(RequestBodyCompression, EmptyBodyGivesValidStreams) {
  for (CompressionType type :
       {CompressionType::gzip, CompressionType::deflate, CompressionType::br, CompressionType::zstd}) {
    const std::vector<CompressionType> list = {type};
    auto compressed = compress_body("", list);
    ASSERT_TRUE(compressed.has_value()) << compression_type_name(type);
    EXPECT_FALSE(compressed->empty()) << compression_type_name(type);
  }
}

}  // namespace
}  // namespace vexa::http
