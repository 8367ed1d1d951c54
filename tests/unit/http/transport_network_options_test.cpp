#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>

#include "http/proxy_selection.h"
#include "js/modules/http/transport_setup.h"
#include "net/dialer.h"
#include "net/hostname_trie.h"
#include "net/hosts.h"
#include "net/ip_net.h"
#include "net/ip_pool.h"
#include "support/http_fixture_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureRequest;
using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using testing::TransportHarness;

ProxyEnvironment proxy_environment(std::map<std::string, std::string, std::less<>> variables) {
  return ProxyEnvironment::read([&variables](std::string_view name) -> std::optional<std::string> {
    if (auto found = variables.find(name); found != variables.end()) return found->second;
    return std::nullopt;
  });
}

// The VU's local number picks its source address from the "local IPs" pool; the whole loopback
// range is local on Linux, so the server sees 127.0.0.2 and 127.0.0.3 as the peers.
TEST(TransportNetworkOptions, LocalIpsPickEachVusSourceAddress) {
  HttpFixtureServer server;
  server.respond("/", FixtureResponse{.body = "ok"});
  auto pool = net::IpPool::parse("127.0.0.2-127.0.0.3");
  ASSERT_TRUE(pool.has_value());
  config::Options vu_options;
  vu_options.local_ips = *pool;
  js::modules::http::SharedNetwork network;
  for (const auto& [vu, expected] :
       std::vector<std::pair<std::uint64_t, std::string>>{{1, "127.0.0.2"}, {2, "127.0.0.3"}, {3, "127.0.0.2"}}) {
    js::VuState state(vu_options, metrics::TagsAndMeta{});
    state.vu_id = vu;
    auto options = js::modules::http::transport_options_for(state, network);
    ASSERT_TRUE(options.has_value()) << options.error().message();
    TransportHarness harness(std::move(*options));
    HttpResult result = harness.run(harness.request(server.base_url() + "/"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, "");
    EXPECT_EQ(server.requests().back().peer_address, expected) << "VU " << vu;
    EXPECT_GT(state.bytes_written.load(), 0u) << "the dialer still counts the VU's bytes";
  }
}

// HTTP_PROXY sends a request for a name through the proxy as an absolute-form request line; the
// target is not resolved here. NO_PROXY and loopback targets go direct.
TEST(TransportNetworkOptions, ProxyFromTheEnvironment) {
  HttpFixtureServer proxy;
  proxy.respond("http://target.test/hello", FixtureResponse{.body = "via proxy"});
  HttpFixtureServer direct;
  direct.respond("/hello", FixtureResponse{.body = "direct"});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto hosts = net::Hosts::from_entries({{"direct.test", "127.0.0.1:" + std::to_string(direct.port())}});
  ASSERT_TRUE(hosts.has_value());

  TransportOptions options;
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.hosts = *hosts});
  options.proxies =
      std::make_shared<ProxySelection>(proxy_environment({{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "direct.test"}}));
  TransportHarness harness(options);

  HttpResult proxied = harness.run(harness.request("http://target.test/hello"));
  ASSERT_TRUE(proxied.has_value());
  EXPECT_EQ(proxied->error, "");
  EXPECT_EQ(proxied->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "GET");
  EXPECT_EQ(proxy.requests()[0].target, "http://target.test/hello");
  EXPECT_EQ(proxy.requests()[0].header("Host"), "target.test");

  HttpResult bypassed = harness.run(harness.request("http://direct.test/hello"));
  ASSERT_TRUE(bypassed.has_value());
  EXPECT_EQ(bypassed->body, "direct");
  HttpResult loopback = harness.run(harness.request(direct.base_url() + "/hello"));
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(loopback->body, "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(direct.requests().size(), 2u);
}

// Through a proxy, the blocked names and the blacklist also apply to the target itself (as they
// would to a direct connection), so the proxy never receives such a request, redirects included.
TEST(TransportNetworkOptions, ProxyDoesNotReachBlockedTargets) {
  HttpFixtureServer proxy;
  proxy.respond("http://allowed.test/", FixtureResponse{.body = "via proxy"});
  proxy.respond("http://allowed.test/away",
                FixtureResponse{.status = 302, .reason = "Found", .headers = {{"Location", "http://x.blocked.test/"}}});
  auto blocked = net::HostnameTrie::from_patterns({"*.blocked.test"});
  ASSERT_TRUE(blocked.has_value());
  auto range = net::IpNet::parse("10.0.0.0/8");
  ASSERT_TRUE(range.has_value());
  TransportOptions options;
  options.dialer =
      std::make_shared<net::Dialer>(net::DialerSettings{.blacklist = {*range}, .blocked_hostnames = *blocked});
  options.proxies = std::make_shared<ProxySelection>(
      proxy_environment({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}}));
  TransportHarness harness(options);
  struct Case {
    std::string url;
    std::uint32_t code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://x.blocked.test/", 1111, "hostname is blocked"},
      {"http://10.1.2.3/", 1110, "ip is blacklisted"},
      {"http://[::ffff:10.0.0.1]/", 1110, "ip is blacklisted"},
      {"http://allowed.test/away", 1111, "hostname is blocked"},
      {"http://allowed.test/", 0, ""},
  };
  for (const Case& test : cases) {
    HttpResult result = harness.run(harness.request(test.url));
    ASSERT_TRUE(result.has_value()) << test.url;
    EXPECT_EQ(result->error_code, test.code) << test.url;
    EXPECT_EQ(result->error, test.error) << test.url;
  }
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u) << "only the allowed requests reach the proxy";
  EXPECT_EQ(seen[0].target, "http://allowed.test/away");
  EXPECT_EQ(seen[1].target, "http://allowed.test/");
}

// Which requests a proxy environment sends through which proxy.
TEST(ProxySelection, ChoosesByNoProxyRulesAndScheme) {
  const ProxySelection selection(proxy_environment(
      {{"http_proxy", "proxy.local:3128"},
       {"HTTPS_PROXY", "https://secure.proxy:8443"},
       {"no_proxy", " Example.com, .skip.test, *.wild.test, 10.1.0.0/16, 192.168.1.5, api.test:8080, [2001:db8::1]"}}));
  struct Case {
    std::string url;
    std::string proxy;  // empty: direct
  };
  const std::vector<Case> cases = {
      {"http://target.test/", "http://proxy.local:3128/"},
      {"https://target.test/", "https://secure.proxy:8443/"},
      {"http://example.com/", ""},
      {"http://www.example.com/", ""},
      {"http://notexample.com/", "http://proxy.local:3128/"},
      {"http://skip.test/", "http://proxy.local:3128/"},
      {"http://a.skip.test/", ""},
      {"http://wild.test/", "http://proxy.local:3128/"},
      {"http://a.wild.test/", ""},
      {"http://10.1.2.3/", ""},
      {"http://10.2.0.1/", "http://proxy.local:3128/"},
      {"http://192.168.1.5:9000/", ""},
      {"http://api.test:8080/", ""},
      {"http://api.test:9090/", "http://proxy.local:3128/"},
      {"http://[2001:db8::1]/", ""},
      {"http://localhost:8080/", ""},
      {"http://127.0.0.9/", ""},
      {"http://[::1]/", ""},
  };
  for (const Case& test : cases) {
    auto url = parse_url(test.url);
    ASSERT_TRUE(url.has_value()) << test.url;
    auto proxy = selection.proxy_for(*url);
    ASSERT_TRUE(proxy.has_value()) << test.url << ": " << proxy.error().message();
    EXPECT_EQ(proxy->has_value() ? (*proxy)->text : "", test.proxy) << test.url;
  }
}

// "*" bypasses everything; a bad proxy value fails the requests it would serve; HTTP_PROXY is
// refused when running as a CGI program, where a client's "Proxy:" header would set it.
TEST(ProxySelection, WildcardInvalidValuesAndCgi) {
  const auto url = [](std::string_view text) { return *parse_url(text); };
  EXPECT_FALSE(ProxySelection(proxy_environment({{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}))
                   .proxy_for(url("http://x.test/"))
                   ->has_value());
  EXPECT_TRUE(ProxySelection(proxy_environment({})).empty());

  const ProxySelection invalid(proxy_environment({{"HTTP_PROXY", "ftp://p:1"}}));
  auto failed = invalid.proxy_for(url("http://x.test/"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("invalid proxy address \"ftp://p:1\": "))
      << failed.error().message();
  EXPECT_FALSE(invalid.proxy_for(url("https://x.test/"))->has_value()) << "https has no proxy configured";

  const ProxySelection cgi(
      proxy_environment({{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://p:2"}, {"REQUEST_METHOD", "GET"}}));
  EXPECT_FALSE(cgi.proxy_for(url("http://x.test/")).has_value());
  EXPECT_TRUE(cgi.proxy_for(url("https://x.test/")).has_value());
}

// A connect that gets no answer ends after the dialer's connect timeout with 1211: the listener's
// accept queue is full and never drained, so the kernel drops further connection attempts.
TEST(TransportNetworkOptions, DialTimeout) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Fill the accept queue (a backlog of 0 holds one connection) with connections nobody accepts.
  std::vector<int> fillers;
  for (int index = 0; index < 3; ++index) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }

  TransportOptions options;
  options.dialer =
      std::make_shared<net::Dialer>(net::DialerSettings{.connect_timeout = std::chrono::milliseconds(300)});
  TransportHarness harness(options);
  HttpResult result = harness.run(harness.request("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
  for (int filler : fillers) ::close(filler);
  ::close(listener);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error_code, 1211u) << result->error;
  EXPECT_EQ(result->error, "dial: i/o timeout");
  EXPECT_EQ(result->status, 0);
}

}  // namespace
}  // namespace vexa::http
