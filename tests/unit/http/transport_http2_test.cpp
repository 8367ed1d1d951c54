#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/tls_key_log.h"
#include "support/node_server.h"
#include "support/self_signed_certificate.h"
#include "transport_harness.h"

extern char** environ;

namespace vexa::http {
namespace {

namespace fs = std::filesystem;
using testing::TransportHarness;

// nginx serving one static file over TLS with HTTP/2 on 127.0.0.1, from its own temporary folder;
// stopped (by its process id) and removed at the end.
class NginxHttp2Server {
 public:
  NginxHttp2Server() {
    char pattern[] = "/tmp/vexa-nginx-XXXXXX";
    m_directory = mkdtemp(pattern);
    // nginx's worker may run as another user: the page must be readable to it.
    fs::permissions(m_directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(m_directory / "html");
    std::ofstream(m_directory / "html" / "index.html") << "static page";
    certificate = test_support::make_self_signed_certificate();
    std::ofstream(m_directory / "cert.pem") << certificate.certificate_pem;
    std::ofstream(m_directory / "key.pem") << certificate.private_key_pem;
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
      m_port = probe.local_endpoint().port();
    }
    const std::string root = m_directory.string();
    std::ofstream(m_directory / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << root << "/nginx.pid;\nerror_log " << root << "/error.log;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  client_body_temp_path " << root
        << "/tmp;\n  proxy_temp_path " << root << "/tmp;\n  fastcgi_temp_path " << root << "/tmp;\n  uwsgi_temp_path "
        << root << "/tmp;\n  scgi_temp_path " << root << "/tmp;\n  server {\n    listen 127.0.0.1:" << m_port
        << " ssl http2;\n    ssl_certificate " << root << "/cert.pem;\n    ssl_certificate_key " << root
        << "/key.pem;\n    root " << root << "/html;\n  }\n}\n";
    std::vector<std::string> arguments = {"/usr/sbin/nginx", "-p", root, "-c", root + "/nginx.conf"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
  }
  ~NginxHttp2Server() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    fs::remove_all(m_directory);
  }

  // Waits (at most five seconds) until nginx accepts connections.
  bool ready() const {
    for (int attempt = 0; attempt < 100 && m_pid > 0; ++attempt) {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code error;
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), m_port}, error);
      if (!error) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string url() const { return "https://localhost:" + std::to_string(m_port) + "/index.html"; }
  const fs::path& directory() const { return m_directory; }

  test_support::CertificatePair certificate;

 private:
  fs::path m_directory;
  std::uint16_t m_port = 0;
  pid_t m_pid = 0;
};

// HTTP/2 is negotiated over TLS, and the key log receives the connection's secrets; with the
// switch off the same server answers over HTTP/1.1.
TEST(HttpTransportHttp2, NegotiatedOverTlsWithKeyLog) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  NginxHttp2Server server;
  ASSERT_TRUE(server.ready());
  auto hosts = net::Hosts::from_entries({{"localhost", "127.0.0.1"}});
  ASSERT_TRUE(hosts.has_value());
  const std::string key_log_path = (server.directory() / "keys.log").string();
  auto key_log = TlsKeyLog::open(key_log_path);
  ASSERT_TRUE(key_log.has_value());
  TransportOptions options;
  options.certificate_authorities_pem = server.certificate.certificate_pem;
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.hosts = *hosts});
  options.key_log = *key_log;
  {
    TransportHarness harness(options);
    HttpResult result = harness.run(harness.request(server.url()));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, "");
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->proto, "HTTP/2.0");
    EXPECT_EQ(result->status_text, "200 OK");
    EXPECT_EQ(result->body, "static page");
    EXPECT_EQ(harness.samples_of("http_reqs").at(0).tags.at("proto"), "HTTP/2.0");
  }
  std::ifstream keys(key_log_path);
  std::string first_line;
  std::getline(keys, first_line);
  EXPECT_FALSE(first_line.empty());

  options.http2 = http2_support_from_environment("gctrace=1,http2client=0");
  TransportHarness harness(options);
  HttpResult result = harness.run(harness.request(server.url()));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->proto, "HTTP/1.1");
}

// A Node.js HTTP/2 server that ends the connection with a GOAWAY frame carrying the error code
// of the path (/goaway/N), either before answering, after part of the body (/partial/N), or once
// three streams wait on the connection (/three/N, and at once for any later one); node follows the
// frame with a GOAWAY of NO_ERROR when it closes the session.
constexpr std::string_view k_goaway_server = R"(
const http2 = require('http2');
const fs = require('fs');
const folder = process.argv[2];
const server = http2.createSecureServer({ key: fs.readFileSync(folder + '/key.pem'), cert: fs.readFileSync(folder + '/cert.pem') });
server.on('stream', (stream, headers) => {
  const [, kind, code] = headers[':path'].split('/');
  const session = stream.session;
  const leave = () => { session.goaway(Number(code), stream.id); setImmediate(() => session.destroy()); };
  if (kind === 'partial') {
    stream.respond({ ':status': 200 });
    stream.write('part', leave);
  } else if (kind === 'goaway') {
    leave();
  } else if (kind === 'three') {
    // Curl may retry a stream of the dying connection on a fresh one; the retry goes away too.
    session.waiting = (session.waiting || 0) + 1;
    if (session.waiting === 3 || server.threeWentAway) { server.threeWentAway = true; leave(); }
  } else {
    stream.respond({ ':status': 200 });
    stream.end('fine');
  }
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

// A GOAWAY that ends the connection under a request gives the GOAWAY codes: 1611 + the HTTP/2
// error code for the known ones (named as in RFC 7540), 1610 for others.
TEST(HttpTransportHttp2, GoawayErrorCodes) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  const auto certificate = test_support::make_self_signed_certificate();
  test_support::NodeServer server(std::string(k_goaway_server), {{"cert.pem", certificate.certificate_pem},
                                                                 {"key.pem", certificate.private_key_pem}});
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  TransportOptions options;
  options.certificate_authorities_pem = certificate.certificate_pem;
  TransportHarness harness(options);
  HttpResult fine = harness.run(harness.request(base + "/fine"));
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->proto, "HTTP/2.0");
  EXPECT_EQ(fine->body, "fine");
  struct Case {
    std::string path;
    std::uint32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/goaway/2", 1613, "http2: received GoAway with http2 ErrCode INTERNAL_ERROR"},
      {"/partial/11", 1622, "http2: received GoAway with http2 ErrCode ENHANCE_YOUR_CALM"},
      {"/goaway/0", 1611, "http2: received GoAway with http2 ErrCode NO_ERROR"},
      {"/partial/99", 1610, "http2: received GoAway with http2 ErrCode unknown error code 99"},
  };
  for (const Case& test : cases) {
    HttpResult result = harness.run(harness.request(base + test.path));
    ASSERT_TRUE(result.has_value()) << test.path;
    EXPECT_EQ(result->status, 0) << test.path;
    EXPECT_EQ(result->error_code, test.code) << test.path << ": " << result->error;
    EXPECT_EQ(result->error, test.message) << test.path;
    const auto requests = harness.samples_of("http_reqs");
    EXPECT_EQ(requests.back().tags.at("error_code"), std::to_string(test.code)) << test.path;
  }

  // Streams multiplexed on one connection all get the code, though curl tells only one of them.
  ASSERT_TRUE(harness.run(harness.request(base + "/fine")).has_value());
  std::vector<HttpResult> results;
  for (int index = 0; index < 3; ++index) {
    harness.transport->start(harness.request(base + "/three/1"),
                             [&](HttpResult done) { results.push_back(std::move(done)); });
  }
  harness.run_until([&] { return results.size() == 3; });
  for (const HttpResult& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error_code, 1612u) << result->error;
    EXPECT_EQ(result->error, "http2: received GoAway with http2 ErrCode PROTOCOL_ERROR");
  }
}

}  // namespace
}  // namespace vexa::http
