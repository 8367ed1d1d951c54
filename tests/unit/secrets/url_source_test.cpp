#include "secrets/url_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/memory_file_system.h"
#include "support/node_server.h"
#include "support/recording_logger.h"
#include "support/self_signed_certificate.h"

namespace vexa::secrets {
namespace {

// A Node.js HTTPS server: /secret/KEY answers "value-of-" and the key as received (still escaped),
// /status/N answers N, /flaky/ID answers 503 three times per ID then "recovered", /json/ID answers a
// JSON document, /size/N answers N bytes, /header answers the X-Api-Key header it got.
constexpr std::string_view k_secret_server = R"(
const https = require('https');
const fs = require('fs');
const folder = process.argv[2];
const failures = {};
const server = https.createServer({ key: fs.readFileSync(folder + '/key.pem'), cert: fs.readFileSync(folder + '/cert.pem') }, (req, res) => {
  const [, kind, rest] = req.url.match(/^\/([^/]*)\/?(.*)$/);
  if (kind === 'secret') return res.end('value-of-' + rest);
  if (kind === 'status') { res.statusCode = Number(rest); return res.end('no'); }
  if (kind === 'flaky') {
    failures[rest] = (failures[rest] || 0) + 1;
    if (failures[rest] <= 3) { res.statusCode = 503; return res.end('busy'); }
    return res.end('recovered');
  }
  if (kind === 'json') return res.end(JSON.stringify({ data: { value: 42, text: 'json-secret', list: ['a', 'b'] } }));
  if (kind === 'size') return res.end('a'.repeat(Number(rest)));
  if (kind === 'header') return res.end(String(req.headers['x-api-key']) + ' ' + req.method);
  res.statusCode = 404;
  res.end();
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

struct SecretServer {
  SecretServer()
      : certificate(test_support::make_self_signed_certificate()),
        node(std::string(k_secret_server),
             {{"cert.pem", certificate.certificate_pem}, {"key.pem", certificate.private_key_pem}}) {}

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(node.port()) + path; }

  // A URL source over the template (a path of this server) and more inline configuration.
  base::Result<std::shared_ptr<Source>> source(const std::string& path_template, const std::string& more = "") {
    SourceParams params;
    params.logger = logger;
    params.config_argument = "urlTemplate=" + url(path_template) + (more.empty() ? "" : "," + more);
    UrlSourceOptions options;
    options.extra_ca_pem = certificate.certificate_pem;
    options.sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
    return make_url_source(params, options);
  }

  test_support::CertificatePair certificate;
  test_support::NodeServer node;
  std::shared_ptr<test_support::RecordingLogger> logger =
      std::make_shared<test_support::RecordingLogger>(base::LogLevel::debug);
  std::vector<std::chrono::milliseconds> waits;
};

std::string value_of(Source& source, const std::string& key) {
  auto value = source.get(key);
  return value ? *value : "error: " + value.error().message();
}

// Values come over verified TLS; the key is escaped into the path, so it cannot leave it.
TEST(UrlSecretSource, FetchesOverVerifiedHttps) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  SecretServer server;
  auto source = server.source("/secret/{key}");
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_EQ((*source)->description(), "URL-based secret source");
  EXPECT_EQ(value_of(**source, "db-password"), "value-of-db-password");
  EXPECT_EQ(value_of(**source, "../status/500?x=1#y z"), "value-of-..%2Fstatus%2F500%3Fx%3D1%23y%20z");

  // Headers and the method reach the server; the header name is made canonical.
  auto with_header = server.source("/header/{key}", "headers.x-api-key=token-123,method=POST");
  ASSERT_TRUE(with_header);
  EXPECT_EQ(value_of(**with_header, "k"), "token-123 POST");

  // A server whose certificate is not trusted gives no secret (and is retried like any transport error).
  SourceParams params;
  params.config_argument = "urlTemplate=" + server.url("/secret/{key}") + ",maxRetries=0";
  auto untrusted = make_url_source(params);
  ASSERT_TRUE(untrusted);
  EXPECT_TRUE(value_of(**untrusted, "k").starts_with("error: failed to get secret: ")) << value_of(**untrusted, "k");
}

// A 404 is not retried; 503 three times then 200 takes four attempts with waits of one second plus
// up to a second at random between them.
TEST(UrlSecretSource, RetriesOnlyWhatMayPass) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  SecretServer server;
  auto missing = server.source("/status/{key}");
  ASSERT_TRUE(missing);
  EXPECT_EQ(value_of(**missing, "404"), "error: status code 404: failed to get secret");
  EXPECT_TRUE(server.waits.empty());
  EXPECT_EQ(server.logger->count(test_support::Match::whole, "Non-retryable error encountered, failing immediately"),
            1U);

  auto flaky = server.source("/flaky/{key}");
  ASSERT_TRUE(flaky);
  EXPECT_EQ(value_of(**flaky, "one"), "recovered");
  ASSERT_EQ(server.waits.size(), 3U);
  for (auto wait : server.waits) {
    EXPECT_GE(wait.count(), 1000);
    EXPECT_LT(wait.count(), 2000);
  }
  EXPECT_EQ(server.logger->count(test_support::Match::whole, "Retrying secret fetch after error"), 3U);

  // 500 and above, and 429, are retried until the attempts run out.
  server.waits.clear();
  auto failing = server.source("/status/{key}", "maxRetries=2");
  ASSERT_TRUE(failing);
  EXPECT_EQ(value_of(**failing, "429"), "error: status code 429: failed to get secret");
  EXPECT_EQ(server.waits.size(), 2U);
  EXPECT_EQ(server.logger->count(test_support::Match::whole, "Max retry attempts reached"), 1U);
}

// The size limit is exact, and a response path picks a JSON string.
TEST(UrlSecretSource, ResponseSizeAndPath) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  SecretServer server;
  auto sized = server.source("/size/{key}");
  ASSERT_TRUE(sized);
  EXPECT_EQ(value_of(**sized, "24576").size(), 24576U);
  EXPECT_EQ(value_of(**sized, "24577"), "error: secret response exceeds maximum size of 24576 bytes");
  EXPECT_TRUE(server.waits.empty());

  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"data.text", "json-secret"},
      {"data.list.1", "b"},
      {"data.value",
       R"(error: failed to extract secret: secret value at path "data.value" is not a string (got Number))"},
      {"data", R"(error: failed to extract secret: secret value at path "data" is not a string (got JSON))"},
      {"data.nothing", R"(error: failed to extract secret: path "data.nothing" not found in response)"},
      {"data.list.7", R"(error: failed to extract secret: path "data.list.7" not found in response)"},
  };
  for (const Case& test : cases) {
    auto source = server.source("/json/{key}", "responsePath=" + test.path);
    ASSERT_TRUE(source) << test.path;
    EXPECT_EQ(value_of(**source, "k"), test.expected) << test.path;
  }
}

// The environment layer under the inline items and a configuration file; the checks of the final
// settings, with plain http allowed only to this machine.
TEST(UrlSecretSource, ConfigurationLayersAndChecks) {
  auto file_system = std::make_shared<base::MemoryFileSystem>();
  ASSERT_TRUE(file_system->make_directories("/work"));
  ASSERT_TRUE(file_system->write_file(
      "/work/url.json", R"({"urlTemplate": "https://127.0.0.1/file/{key}", "maxRetries": 5, "timeout": "2s",
                            "headers": {"x-from": "file"}})"));
  SourceParams params;
  params.file_system = file_system;
  params.working_directory = "/work";
  params.environment = {{"VEXA_SECRET_SOURCE_URL_URL_TEMPLATE", "https://127.0.0.1/env/{key}"},
                        {"VEXA_SECRET_SOURCE_URL_REQUESTS_BURST", "4"},
                        {"VEXA_SECRET_SOURCE_URL_MAX_RETRIES", "1"},
                        {"VEXA_SECRET_SOURCE_URL_HEADER_AUTHORIZATION", "Bearer env"}};
  auto from_environment = url_source_config(params);
  ASSERT_TRUE(from_environment) << from_environment.error().message();
  EXPECT_EQ(from_environment->url_template, "https://127.0.0.1/env/{key}");
  EXPECT_EQ(from_environment->requests_burst, 4);
  EXPECT_EQ(from_environment->max_retries, 1);
  EXPECT_EQ(from_environment->headers.at("Authorization"), "Bearer env");
  EXPECT_EQ(from_environment->requests_per_minute_limit, 300);

  params.config_argument = "config=url.json,requestsPerMinuteLimit=60";
  auto layered = url_source_config(params);
  ASSERT_TRUE(layered) << layered.error().message();
  EXPECT_EQ(layered->url_template, "https://127.0.0.1/file/{key}");
  EXPECT_EQ(layered->max_retries, 5);
  EXPECT_EQ(layered->timeout, std::chrono::seconds(2));
  EXPECT_EQ(layered->requests_burst, 4);
  EXPECT_EQ(layered->requests_per_minute_limit, 60);
  // The file's headers replace the environment's whole map.
  EXPECT_EQ(layered->headers.size(), 1U);
  EXPECT_EQ(layered->headers.at("X-From"), "file");

  struct Case {
    std::string config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"urlTemplate=x", "urlTemplate must contain {key} placeholder"},
      {"urlTemplate=/relative/{key}", "urlTemplate must be an absolute URL with a scheme (e.g., https://...)"},
      {"timeout=0s", "timeout must be greater than 0"},
      {"timeout=soon", "invalid timeout: "},
      {"maxRetries=many", R"(invalid maxRetries: parsing "many": invalid syntax)"},
      {"requestsPerMinuteLimit=0", "requestsPerMinuteLimit must be greater than 0"},
      {"requestsBurst=-1", "requestsBurst must be greater than 0"},
      {"retryBackoff=0s", "retryBackoff must be greater than 0"},
      {"color=blue", R"(unknown configuration key: "color")"},
      {"justtext", R"(invalid config format "justtext", expected key=value)"},
      {"config=missing.json", "failed to open config file: open /work/missing.json: no such file or directory"},
      {"urlTemplate=http://10.0.0.1/{key}",
       "the secret source URL must use https, or http only to a loopback address (127.0.0.1, ::1 or localhost); "
       "got http://10.0.0.1"},
      {"urlTemplate=http://evil.localhost/{key}",
       "the secret source URL must use https, or http only to a loopback address (127.0.0.1, ::1 or localhost); "
       "got http://evil.localhost"},
      {"urlTemplate=ftp://127.0.0.1/{key}",
       "the secret source URL must use https, or http only to a loopback address (127.0.0.1, ::1 or localhost); "
       "got ftp://127.0.0.1"},
  };
  params.environment.clear();
  for (const Case& test : cases) {
    params.config_argument =
        test.config.starts_with("urlTemplate") ? test.config : "urlTemplate=https://h/{key}," + test.config;
    auto config = url_source_config(params);
    ASSERT_FALSE(config) << test.config;
    EXPECT_TRUE(config.error().message().starts_with("missing or invalid config: " + test.message))
        << config.error().message();
  }
  for (const std::string loopback : {"http://127.0.0.1:8/{key}", "http://localhost/{key}", "http://[::1]/s/{key}"}) {
    params.config_argument = "urlTemplate=" + loopback;
    EXPECT_TRUE(url_source_config(params)) << loopback;
  }
}

// A template whose host is the key cannot be steered to another host over plain http.
TEST(UrlSecretSource, KeyCannotMovePlainHttpOffThisMachine) {
  SourceParams params;
  params.config_argument = "urlTemplate=http://{key}/secret,maxRetries=0";
  params.environment = {};
  auto check = url_source_config(params);
  // "test" as the host is not loopback, so the template itself is refused.
  ASSERT_FALSE(check);
  params.config_argument = "urlTemplate=http://127.0.0.1:1/{key}x,maxRetries=0";
  auto source = make_url_source(params);
  ASSERT_TRUE(source);
  EXPECT_EQ(escape_key("a/b@c:d"), "a%2Fb%40c%3Ad");
}

}  // namespace
}  // namespace vexa::secrets
