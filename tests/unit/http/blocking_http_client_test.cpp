/*
 * Exercises BlockingHttpClient against real local servers: a Node script that echoes requests, an
 * HTTPS server with its own certificate authority, and a port expected to refuse connections. Each
 * test reuses one client where it makes several requests, so options left over from an earlier
 * exchange would show up in a later one. Failures are checked through the error message, which
 * must name the method and URL.
 */
#include "http/blocking_http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/https_test_server.h"
#include "support/node_server.h"

namespace vexa::http {
namespace {

// Echoes what it received as headers and body, so a test sees the request as the server did.
constexpr const char* kEchoServer = R"(
const http = require('http');
const server = http.createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => { body += chunk; });
  request.on('end', () => {
    if (request.url === '/big') {
      response.writeHead(200);
      response.end('x'.repeat(100000));
      return;
    }
    response.writeHead(201, {'X-Method': request.method, 'X-Token': request.headers['x-token'] || ''});
    response.end(body);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

TEST(BlockingHttpClient, SendsMethodHeadersAndBodyAndKeepsUsingTheClient) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  test_support::NodeServer server(kEchoServer);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  BlockingHttpClient client;

  BlockingRequest post;
  post.method = "POST";
  post.url = base + "/write?secret=hidden";
  post.headers = {{"X-Token", "abc"}};
  // The explicit length keeps the zero byte inside the body: 8 + 1 + 8 + 1 + 5 = 23. Built from
  // the literal alone, the string would stop after "line two".
  post.body = std::string("line one\nline two\0three", 23);
  auto posted = client.exchange(post);
  ASSERT_TRUE(posted) << posted.error().message();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, post.body);
  EXPECT_EQ(posted->header("x-method"), "POST");
  // Looked up in a different case from the one the server sent, since header names are
  // case-insensitive.
  EXPECT_EQ(posted->header("X-TOKEN"), "abc");

  // The same client's next request carries none of the previous one's options.
  BlockingRequest get;
  get.url = base + "/read";
  auto got = client.exchange(get);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->header("x-method"), "GET");
  // The server sends an empty X-Token when the request had none, so "abc" here would mean the
  // POST's headers had leaked.
  EXPECT_EQ(got->header("x-token"), "");
  EXPECT_EQ(got->body, "");

  BlockingRequest big;
  big.url = base + "/big";
  // The server sends 100000 bytes. Passing the limit is not an error: the result holds the first
  // 1000 bytes and sets the flag.
  big.max_body_bytes = 1000;
  auto cut = client.exchange(big);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_TRUE(cut->body_exceeded_limit);
  EXPECT_EQ(cut->body.size(), 1000u);
}

TEST(BlockingHttpClient, VerifiesCertificatesUnlessToldNotTo) {
  test_support::HttpsTestServer server;
  server.set_route("/value", {.status = 200, .body = "42"});
  BlockingHttpClient client;
  BlockingRequest request;
  request.url = server.base_url() + "/value?token=very-secret";

  // The test authority is not known to the client yet, so the handshake must fail.
  auto untrusted = client.exchange(request);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message().find("GET https://127.0.0.1:"), std::string::npos);
  // The query can hold credentials: errors never show it.
  EXPECT_EQ(untrusted.error().message().find("very-secret"), std::string::npos);

  request.extra_ca_pem = server.ca_pem();
  auto trusted = client.exchange(request);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "42");

  // Removes the authority again, so that success can come only from verification being off.
  request.extra_ca_pem.clear();
  request.verify_tls = false;
  auto unverified = client.exchange(request);
  ASSERT_TRUE(unverified) << unverified.error().message();
  EXPECT_EQ(unverified->status, 200);
}

TEST(BlockingHttpClient, RefusedConnectionIsAnError) {
  BlockingHttpClient client;
  BlockingRequest request;
  // Relies on nothing listening on port 1. The timeout bounds the wait should the connection hang
  // instead of being refused.
  request.url = "http://127.0.0.1:1/";
  request.timeout = std::chrono::seconds(5);
  auto result = client.exchange(request);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("GET http://127.0.0.1:1/"), std::string::npos);
}

}  // namespace
}  // namespace vexa::http
