#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/run_key_log.h"
#include "js/modules/http/transport_setup.h"
#include "support/https_test_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::RecordingLogger;
using testing::TransportHarness;

// A fresh directory under the system's temporary one, removed with its files at the end.
struct TemporaryDirectory {
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-keylog-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A relative SSLKEYLOGFILE is opened in the working directory, owner-only, with the warning that
// keys are being logged; an empty value means no key log and no warning.
TEST(RunKeyLog, OpensRelativeToWorkingDirectoryOwnerOnly) {
  TemporaryDirectory directory;
  RecordingLogger logger;
  auto none = open_run_key_log("", directory.path, logger);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
  EXPECT_TRUE(logger.messages().empty());

  auto opened = open_run_key_log("keys.log", directory.path, logger);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  ASSERT_NE(*opened, nullptr);
  EXPECT_EQ(logger.messages(),
            std::vector<std::string>{"SSLKEYLOGFILE was specified, logging TLS connection keys to 'keys.log'..."});
  struct stat status {};
  ASSERT_EQ(::stat((directory.path + "/keys.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A key log that cannot be opened fails the load with the message naming the cause.
TEST(RunKeyLog, UnopenableFileFails) {
  TemporaryDirectory directory;
  RecordingLogger logger;
  auto failed = open_run_key_log(directory.path + "/missing/keys.log", "/", logger);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("couldn't get absolute path for keylog file: "))
      << failed.error().message();
}

// The key log the run opened reaches every VU's transport through the init environment, and an
// HTTPS request writes its secrets in the key log format: per-version labels and the client random.
TEST(RunKeyLog, HttpsRequestWritesSessionSecrets) {
  struct Case {
    net::TlsVersion version;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {net::TlsVersion::tls1_3,
       {"CLIENT_HANDSHAKE_TRAFFIC_SECRET ", "SERVER_HANDSHAKE_TRAFFIC_SECRET ", "CLIENT_TRAFFIC_SECRET_0 ",
        "SERVER_TRAFFIC_SECRET_0 "}},
      {net::TlsVersion::tls1_2, {"CLIENT_RANDOM "}},
  };
  for (const Case& test : cases) {
    TemporaryDirectory directory;
    RecordingLogger logger;
    test_support::HttpsTestServer server;
    server.set_route("/", test_support::HttpsRoute{.body = "secret"});

    auto key_log = open_run_key_log("keys.log", directory.path, logger);
    ASSERT_TRUE(key_log.has_value());
    js::TestPreInitState pre_init;
    pre_init.tls_key_log = *key_log;
    const js::InitEnvironment init{&pre_init, nullptr, ""};
    js::modules::http::SharedNetwork network;
    network.remember_key_log(&init);
    js::VuState state(config::Options{}, metrics::TagsAndMeta{});
    state.vu_id = 1;
    auto options = js::modules::http::transport_options_for(state, network);
    ASSERT_TRUE(options.has_value()) << options.error().message();
    ASSERT_EQ(options->key_log, *key_log);
    options->certificate_authorities_pem = server.ca_pem();
    options->tls_versions = net::TlsVersions{test.version, test.version};

    {
      TransportHarness harness(std::move(*options));
      HttpResult result = harness.run(harness.request(server.base_url() + "/"));
      ASSERT_TRUE(result.has_value());
      ASSERT_EQ(result->error, "");
      EXPECT_EQ(result->body, "secret");
    }
    const std::string keys = file_text(directory.path + "/keys.log");
    for (const std::string& label : test.labels) {
      const std::size_t at = keys.find(label);
      ASSERT_NE(at, std::string::npos) << label << " missing from:\n" << keys;
      // "<label> <64 hex digits of the client random> <hex secret>"
      const std::size_t random_end = keys.find(' ', at + label.size());
      EXPECT_EQ(random_end - at - label.size(), 64u) << keys;
    }
  }
}

}  // namespace
}  // namespace vexa::http
