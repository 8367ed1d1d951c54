#include <gtest/gtest.h>

#include "http/cookie_jar.h"
#include "http/digest_auth.h"
#include "http/request_record.h"
#include "support/http_fixture_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureRequest;
using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using testing::TransportHarness;

FixtureResponse redirect_to(std::string location, unsigned status = 302) {
  return FixtureResponse{.status = status, .reason = "Found", .headers = {{"Location", std::move(location)}}};
}

// Every hop of a chain has its own samples; the default limit returns the eleventh redirect with a
// warning, and a chosen limit of 0 returns the first one silently.
TEST(HttpTransportRedirects, LimitAndHopSamples) {
  HttpFixtureServer server;
  server.handle("/hop", [](const FixtureRequest& request) {
    const int number = std::stoi(request.target.substr(request.target.find('=') + 1));
    return redirect_to("/hop?n=" + std::to_string(number + 1));
  });
  server.handle("/short", [](const FixtureRequest&) { return redirect_to("/end"); });
  server.respond("/end", FixtureResponse{.body = "end"});
  TransportHarness harness;
  HttpResult chain = harness.run(harness.request(server.base_url() + "/hop?n=0"));
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->status, 302);
  EXPECT_EQ(chain->url, server.base_url() + "/hop?n=11");
  EXPECT_EQ(harness.samples_of("http_reqs").size(), 11u);
  EXPECT_TRUE(harness.logger.has(test_support::Match::prefix, "Stopped after 11 redirects"));

  HttpResult followed = harness.run(harness.request(server.base_url() + "/short"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "end");
  EXPECT_EQ(followed->url, server.base_url() + "/end");

  TransportHarness quiet;
  HttpRequest request = quiet.request(server.base_url() + "/short");
  request.max_redirects = 0;
  request.redirects_chosen = true;
  HttpResult first = quiet.run(std::move(request));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 302);
  EXPECT_FALSE(quiet.logger.has(test_support::Match::prefix, "Stopped after"));
}

// A redirect to another host drops Authorization, Proxy-Authorization and the script's Cookie
// header; a 303 turns a POST into a GET without body.
TEST(HttpTransportRedirects, LeavingTheHostDropsCredentials) {
  HttpFixtureServer server;
  const std::string port = std::to_string(server.port());
  server.handle("/away",
                [port](const FixtureRequest&) { return redirect_to("http://other.test:" + port + "/seen", 303); });
  server.handle("/seen", [](const FixtureRequest& request) {
    return FixtureResponse{.body = request.method + "|" + request.header("Authorization") + "|" +
                                   request.header("Proxy-Authorization") + "|" + request.header("Cookie") + "|" +
                                   request.body};
  });
  auto hosts = net::Hosts::from_entries({{"other.test", "127.0.0.1"}});
  ASSERT_TRUE(hosts.has_value());
  TransportOptions options;
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.hosts = *hosts});
  TransportHarness harness(options);
  HttpRequest request = harness.request(server.base_url() + "/away");
  request.method = "POST";
  request.body = "payload";
  request.headers.set("Authorization", "Bearer secret");
  request.headers.set("Proxy-Authorization", "Basic c2VjcmV0");
  request.headers.set("Cookie", "mine=1");
  HttpResult result = harness.run(std::move(request));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body, "GET||||");
}

// The jar stores what responses set and sends it on later requests and redirect hops; request
// cookies marked replace hide the jar's cookie of the same name.
TEST(HttpTransportCookies, JarAcrossRequestsAndRedirects) {
  HttpFixtureServer server;
  server.respond("/login",
                 FixtureResponse{.status = 302,
                                 .reason = "Found",
                                 .headers = {{"Set-Cookie", "session=abc; Path=/"}, {"Location", "/whoami"}}});
  server.handle("/whoami",
                [](const FixtureRequest& request) { return FixtureResponse{.body = request.header("Cookie")}; });
  TransportHarness harness;
  auto jar = std::make_shared<CookieJar>();
  HttpRequest login = harness.request(server.base_url() + "/login");
  login.cookie_jar = jar;
  HttpResult landed = harness.run(std::move(login));
  ASSERT_TRUE(landed.has_value());
  EXPECT_EQ(landed->body, "session=abc");

  HttpRequest replaced = harness.request(server.base_url() + "/whoami");
  replaced.cookie_jar = jar;
  replaced.cookies = {{.name = "session", .value = "mine", .replace = true}, {.name = "extra", .value = "1"}};
  HttpResult sent = harness.run(std::move(replaced));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->body, "session=mine; extra=1");
  EXPECT_EQ(cookies_of_header(sent->request.headers.values("Cookie")).at("extra").at(0).value, "1");
}

// Domain, path, secure and expiry decide which cookies a URL gets, longest path first, then oldest
// first; without a Path attribute a cookie takes the URL's directory ("/a").
TEST(CookieJarRules, MatchingAndOrder) {
  base::SimClock clock;
  CookieJar jar(clock);
  const ParsedUrl site = *parse_url("http://www.example.test/a/b");
  jar.set_cookies_from_headers(site, std::vector<std::string>{"short=1; Path=/", "long=2; Path=/a", "secure=3; Secure",
                                                              "wide=4; Domain=example.test", "brief=5; Max-Age=10",
                                                              "foreign=6; Domain=other.test"});
  std::vector<std::pair<std::string, std::string>> expected = {
      {"long", "2"}, {"secure", "3"}, {"wide", "4"}, {"brief", "5"}, {"short", "1"}};
  EXPECT_EQ(jar.cookies_for_url(*parse_url("https://www.example.test/a/c")), expected);
  EXPECT_EQ(jar.cookies_for_url(*parse_url("http://api.example.test/a/x")),
            (std::vector<std::pair<std::string, std::string>>{{"wide", "4"}}));
  clock.advance(std::chrono::seconds(11));
  const auto later = jar.cookies_for_url(*parse_url("http://www.example.test/a/c"));
  EXPECT_EQ(later.size(), 3u);  // long, wide, short: brief expired, secure needs https
  EXPECT_EQ(parse_cookie_date("Mon, 02 Jan 2006 15:04:05 GMT").value().time_since_epoch(),
            std::chrono::seconds(1136214245));
}

// Digest authentication answers the challenge on a second hop; both hops are measured and the
// first answer (401) counts as expected.
TEST(HttpTransportAuth, DigestAnswersTheChallenge) {
  HttpFixtureServer server;
  server.handle("/secret", [](const FixtureRequest& request) {
    const std::string authorization = request.header("Authorization");
    if (authorization.empty()) {
      return FixtureResponse{
          .status = 401,
          .reason = "Unauthorized",
          .headers = {{"WWW-Authenticate", "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", opaque=\"o\""}}};
    }
    const std::string cnonce = authorization.substr(authorization.find("cnonce=\"") + 8, 16);
    const std::string expected =
        digest_authorization(DigestChallenge{.realm = "r", .nonce = "n1", .opaque = "o", .qop = "auth"}, "GET",
                             "/secret", "user", "pass", cnonce);
    return authorization == expected ? FixtureResponse{.body = "welcome"}
                                     : FixtureResponse{.status = 403, .reason = "Forbidden"};
  });
  TransportHarness harness;
  HttpRequest request = harness.request("http://user:pass@127.0.0.1:" + std::to_string(server.port()) + "/secret");
  request.auth = AuthScheme::digest;
  HttpResult result = harness.run(std::move(request));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "welcome");
  const auto failed = harness.samples_of("http_req_failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].value, 0);
  EXPECT_EQ(failed[1].value, 0);
  // Credentials never reach tags.
  EXPECT_EQ(failed[0].tags.at("url"), "http://****:****@127.0.0.1:" + std::to_string(server.port()) + "/secret");
}

// A compressed body goes out with its Content-Encoding; curl's own Accept, Accept-Encoding and
// Expect headers are not sent, and a wrong Content-Length is replaced with a warning.
TEST(HttpTransportRequests, BodyCompressionAndSuppressedHeaders) {
  HttpFixtureServer server;
  std::optional<FixtureRequest> seen;
  server.handle("/upload", [&seen](const FixtureRequest& request) {
    seen = request;
    return FixtureResponse{.body = "ok"};
  });
  TransportHarness harness;
  HttpRequest request = harness.request(server.base_url() + "/upload");
  request.method = "PUT";
  request.body = std::string(3000, 'a');
  request.compressions = {CompressionType::gzip};
  request.headers.set("Content-Length", "5");
  HttpResult result = harness.run(std::move(request));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->method, "PUT");
  EXPECT_EQ(seen->header("Content-Encoding"), "gzip");
  EXPECT_LT(seen->body.size(), 100u);
  EXPECT_EQ(seen->header("Content-Length"), std::to_string(seen->body.size()));
  EXPECT_FALSE(seen->has_header("Accept"));
  EXPECT_FALSE(seen->has_header("Accept-Encoding"));
  EXPECT_FALSE(seen->has_header("Expect"));
  EXPECT_TRUE(harness.logger.has(test_support::Match::prefix, "The specified Content-Length header \"5\""));
  EXPECT_EQ(result->request.body, std::string(3000, 'a'));
}

// Requests in a row on one transport each send their own headers, whether they repeat the last
// request's or not; a header with an empty value goes out empty.
// A transport keeps the parsed form of its last URL; a request to another URL must not reuse it.
TEST(HttpTransportRequests, EachRequestGoesToItsOwnUrl) {
  HttpFixtureServer server;
  std::vector<std::string> targets;
  for (const char* path : {"/first", "/second"}) {
    server.handle(path, [&targets](const FixtureRequest& request) {
      targets.push_back(request.target);
      return FixtureResponse{.body = "ok"};
    });
  }
  TransportHarness harness;
  const std::vector<std::string> sent = {"/first?a=1", "/first?a=1", "/second", "/first?a=2", "/first?a=1"};
  for (const std::string& target : sent) {
    HttpResult result = harness.run(harness.request(server.base_url() + target));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->url, server.base_url() + target);
  }
  EXPECT_EQ(targets, sent);
}

TEST(HttpTransportRequests, EachRequestSendsItsOwnHeaders) {
  HttpFixtureServer server;
  std::vector<FixtureRequest> seen;
  server.handle("/headers", [&seen](const FixtureRequest& request) {
    seen.push_back(request);
    return FixtureResponse{.body = "ok"};
  });
  TransportHarness harness;
  for (const char* step : {"1", "2", "2", ""}) {
    HttpRequest request = harness.request(server.base_url() + "/headers");
    if (*step != '\0') request.headers.set("X-Step", step);
    request.headers.set("X-Empty", "");
    ASSERT_TRUE(harness.run(std::move(request)).has_value());
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].header("X-Step"), "1");
  EXPECT_EQ(seen[1].header("X-Step"), "2");
  EXPECT_EQ(seen[2].header("X-Step"), "2");
  EXPECT_FALSE(seen[3].has_header("X-Step"));
  for (const FixtureRequest& request : seen) {
    EXPECT_TRUE(request.has_header("X-Empty"));
    EXPECT_EQ(request.header("X-Empty"), "");
    EXPECT_FALSE(request.has_header("Accept"));
  }
}

}  // namespace
}  // namespace vexa::http
