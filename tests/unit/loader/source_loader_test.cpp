#include "loader/source_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/memory_file_system.h"
#include "loader/cache_on_read_fs.h"
#include "loader/specifier.h"
#include "support/https_test_server.h"
#include "support/recording_logger.h"

namespace vexa::loader {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct LoaderFixture {
  std::shared_ptr<base::MemoryFileSystem> disk = std::make_shared<base::MemoryFileSystem>();
  FileSystemTable file_systems = make_local_file_system_table(disk);
  test_support::RecordingLogger logger{base::LogLevel::debug};

  base::FileSystem& https_files() { return *file_systems.at("https"); }
  CacheOnReadFs& local_files() { return dynamic_cast<CacheOnReadFs&>(*file_systems.at("file")); }
};

StdinReader no_stdin() {
  return []() -> base::Result<std::string> { return base::fail("standard input must not be read"); };
}

Url url(std::string_view text) { return parse_url(text).value(); }

// The file system path of a URL drops the scheme, keeps an https host and query, and unescapes.
TEST(SourceLoaderTest, MapsUrlsToFileSystemPaths) {
  EXPECT_EQ(file_system_path(url("file:///a/b.js")).value(), "/a/b.js");
  EXPECT_EQ(file_system_path(url("https://H/x/y.js?v=2")).value(), "/H/x/y.js?v=2");
  EXPECT_EQ(file_system_path(url("file:///a/my%20dir/../b.js")).value(), "/a/b.js");
  EXPECT_EQ(file_system_path(url("file:///my%20dir/b.js")).value(), "/my dir/b.js");
  EXPECT_EQ(file_system_path(url("file:///t/%2e%2e/b.js")).value(), "/b.js");
}

// A remote URL whose query or escapes climb out of its host's directory is refused, so it can
// never be stored and served under another host's name.
TEST(SourceLoaderTest, KeepsRemoteModulesUnderTheirHost) {
  LoaderFixture fixture;
  for (std::string_view text :
       {"https://evil.test/x.js?/../../victim.test/lib.js", "https://evil.test/%2e%2e/victim.test/lib.js",
        "https://evil.test%2Fx/lib.js", "https:///lib.js"}) {
    const base::Result<SourceData> loaded = load(fixture.logger, fixture.file_systems, url(text), "specifier");
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().message(), "the URL " + url(text).to_string() + " names a path outside of its host");
  }
  EXPECT_THAT(fixture.https_files().list_directory("/").value(), ::testing::IsEmpty());
}

// Local files load with their URL and log the debug fields; a missing one gives the not-found message.
TEST(SourceLoaderTest, LoadsLocalFiles) {
  LoaderFixture fixture;
  ASSERT_TRUE(fixture.disk->write_file("/t/lib/a.js", "export default 1;"));
  const base::Result<SourceData> loaded =
      load(fixture.logger, fixture.file_systems, url("file:///t/lib/a.js"), "./lib/a.js");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->data, "export default 1;");
  EXPECT_EQ(loaded->url.to_string(), "file:///t/lib/a.js");
  EXPECT_FALSE(loaded->pwd);
  ASSERT_FALSE(fixture.logger.lines().empty());
  EXPECT_EQ(fixture.logger.lines()[0].message, "Loading...");
  EXPECT_EQ(fixture.logger.lines()[0].fields,
            (base::LogFields{{"moduleSpecifier", std::string("file:///t/lib/a.js")},
                             {"originalModuleSpecifier", std::string("./lib/a.js")}}));

  const base::Result<SourceData> missing = load(fixture.logger, fixture.file_systems, url("file:///t/b.js"), "./b.js");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("The moduleSpecifier \"./b.js\" couldn't be found on local disk. Make sure that you've"));
  EXPECT_EQ(missing.error().message(), local_file_not_found_message("./b.js"));

  // A directory is not "missing": its read error comes back as it is.
  const base::Result<SourceData> directory = load(fixture.logger, fixture.file_systems, url("file:///t/lib"), "./lib");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read /t/lib: is a directory");
}

struct RemoteFixture : LoaderFixture {
  test_support::HttpsTestServer server;
  FetchOptions options{.extra_ca_pem = server.ca_pem()};

  base::Result<SourceData> load_remote(std::string_view path) {
    return load(logger, file_systems, url(server.base_url() + std::string(path)), "specifier", options);
  }
};

// A remote module is fetched once, marked with _vexa=1, stored in the https file system and
// served from there afterwards.
TEST(SourceLoaderTest, FetchesRemoteModuleOnce) {
  RemoteFixture fixture;
  fixture.server.set_route("/lib/a.js", {.body = "export const a = 1;"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const base::Result<SourceData> loaded = fixture.load_remote("/lib/a.js?v=2");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->data, "export const a = 1;");
    EXPECT_EQ(loaded->url.to_string(), fixture.server.base_url() + "/lib/a.js?v=2");
  }
  EXPECT_EQ(fixture.server.request_count("/lib/a.js"), 1u);
  EXPECT_THAT(fixture.server.request_targets(), ElementsAre("/lib/a.js?v=2&_vexa=1"));
  const std::string stored = "/127.0.0.1:" + std::to_string(fixture.server.port()) + "/lib/a.js?v=2";
  EXPECT_EQ(fixture.https_files().read_file(stored).value(), "export const a = 1;");
}

// A first attempt that fails is repeated once without the marker.
TEST(SourceLoaderTest, RetriesWithoutMarker) {
  RemoteFixture fixture;
  fixture.server.set_route("/flaky.js", {.status = 500, .body = "oops"});
  const base::Result<SourceData> loaded = fixture.load_remote("/flaky.js");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "The moduleSpecifier \"specifier\" couldn't be retrieved from the resolved url \"" +
                fixture.server.base_url() +
                "/flaky.js\". Error : \"wrong status code (500) for: " + fixture.server.base_url() + "/flaky.js\"");
  EXPECT_THAT(fixture.server.request_targets(), ElementsAre("/flaky.js?_vexa=1", "/flaky.js"));
}

// 404 on both attempts gives the retrieval message whose error part names the URL without the marker.
TEST(SourceLoaderTest, ReportsRemoteNotFound) {
  RemoteFixture fixture;
  const std::string address = fixture.server.base_url() + "/missing.js";
  const base::Result<SourceData> loaded = fixture.load_remote("/missing.js");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "The moduleSpecifier \"specifier\" couldn't be retrieved from the resolved url \"" + address +
                "\". Error : \"not found: " + address + "\"");
  EXPECT_EQ(fixture.server.request_count("/missing.js"), 2u);
  EXPECT_FALSE(fixture.https_files().exists("/127.0.0.1:" + std::to_string(fixture.server.port()) + "/missing.js"));
}

// Oversized bodies, untrusted certificates and redirects away from https fail with a clear error.
TEST(SourceLoaderTest, RefusesUnsafeRemoteAnswers) {
  RemoteFixture fixture;
  fixture.options.max_body_bytes = 1024;
  fixture.server.set_route("/big.js", {.body = std::string(4096, 'x')});
  base::Result<SourceData> loaded = fixture.load_remote("/big.js");
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message(), HasSubstr("the response body is larger than the limit of 1024 bytes"));

  fixture.server.set_route(
      "/to-http.js",
      {.status = 302,
       .headers = {{"Location", "http://127.0.0.1:" + std::to_string(fixture.server.port()) + "/plain.js"}}});
  fixture.server.set_route("/plain.js", {.body = "plain"});
  loaded = fixture.load_remote("/to-http.js");
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message(), HasSubstr("Protocol \"http\" not supported"));
  EXPECT_EQ(fixture.server.request_count("/plain.js"), 0u);

  fixture.server.set_route("/to-https.js", {.status = 301, .headers = {{"Location", "/plain.js"}}});
  loaded = fixture.load_remote("/to-https.js");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->data, "plain");

  fixture.options.extra_ca_pem.clear();
  loaded = fixture.load_remote("/plain.js?untrusted");
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message(), HasSubstr("SSL certificate problem"));
}

// A server that does not answer within the deadline fails both attempts instead of hanging.
TEST(SourceLoaderTest, GivesUpAtTheDeadline) {
  RemoteFixture fixture;
  fixture.options.timeout = std::chrono::milliseconds(200);
  fixture.server.set_route("/slow.js", {.body = "late", .delay = std::chrono::seconds(30)});
  const base::Result<SourceData> loaded = fixture.load_remote("/slow.js");
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message(), HasSubstr("timed out"));
  EXPECT_EQ(fixture.server.request_count("/slow.js"), 2u);
}

// Standard input is read once, stored at "/-" in the in-memory layer and carries the working directory.
TEST(ReadSourceTest, ReadsStandardInputOnce) {
  LoaderFixture fixture;
  int reads = 0;
  const base::Result<SourceData> loaded =
      read_source(fixture.logger, "-", "/home/u/./t", fixture.file_systems, [&reads]() -> base::Result<std::string> {
        ++reads;
        return std::string("export default function () {}");
      });
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(loaded->data, "export default function () {}");
  EXPECT_EQ(loaded->url.to_string(), "file:///-");
  ASSERT_TRUE(loaded->pwd);
  EXPECT_EQ(loaded->pwd->to_string(), "file:///home/u/t/");
  EXPECT_EQ(fixture.local_files().caching_fs().read_file("/-").value(), "export default function () {}");
  EXPECT_FALSE(fixture.disk->exists("/-"));
}

// The main script may be a relative or absolute path, a file URL or an https URL; other names
// give the not-found message, and resolving errors other than an unknown name come back as they are.
TEST(ReadSourceTest, FindsMainScript) {
  RemoteFixture fixture;
  fixture.server.set_route("/main.js", {.body = "remote"});
  ASSERT_TRUE(fixture.disk->write_file("/home/u/t/main.js", "local"));
  const struct {
    std::string src;
    std::string data_or_error;
    bool fails = false;
  } cases[] = {
      {"main.js", "local"},
      {"./t/../t/main.js", "local", false},
      {"/home/u/t/main.js", "local"},
      {"file:///home/u/t/main.js", "local"},
      {fixture.server.base_url() + "/main.js", "remote"},
      {"lodash", local_file_not_found_message("lodash"), true},
      {"./nothing.js", local_file_not_found_message("./nothing.js"), true},
      {"http://example.test/a.js",
       "only supported schemes for imports are file and https, http://example.test/a.js has `http`", true},
      {"", "local or remote path required", true},
  };
  for (const auto& test_case : cases) {
    const std::string pwd = test_case.src.starts_with("./t") ? "/home/u" : "/home/u/t";
    const base::Result<SourceData> loaded =
        read_source(fixture.logger, test_case.src, pwd, fixture.file_systems, no_stdin(), fixture.options);
    if (test_case.fails) {
      ASSERT_FALSE(loaded) << test_case.src;
      EXPECT_EQ(loaded.error().message(), test_case.data_or_error);
    } else {
      ASSERT_TRUE(loaded) << test_case.src << ": " << loaded.error().message();
      EXPECT_EQ(loaded->data, test_case.data_or_error) << test_case.src;
      EXPECT_FALSE(loaded->pwd);
    }
  }
}

}  // namespace
}  // namespace vexa::loader
