/*
 * Builds source sets from option values of the form "type=configuration" over an in-memory file
 * system, then checks the registered names, the chosen default and the values read, or the exact
 * error. Each test, and each refused case, makes its own fixture, so files, parameters and log
 * lines don't carry over.
 */
#include "secrets/source_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/memory_file_system.h"
#include "secrets/url_source.h"
#include "support/recording_logger.h"

namespace vexa::secrets {
namespace {

struct Fixture {
  Fixture() {
    EXPECT_TRUE(file_system->make_directories("/work"));
    EXPECT_TRUE(file_system->write_file("/work/secrets.txt", "a=1\nb=x=y\n"));
    EXPECT_TRUE(file_system->write_file("/work/a.txt", "k=from-file\n"));
    // The parameters point at the same file system and logger as the fixture, so files a test
    // writes later are visible to build, and warnings can be read back from the logger.
    params.file_system = file_system;
    params.working_directory = "/work";
    params.logger = logger;
  }

  // Parameters are read at the time of the call, so a test changes them before building.
  base::Result<SourceSet> build(const std::vector<std::string>& values) {
    return build_source_set(values, params, builtin_source_constructors());
  }

  std::shared_ptr<base::MemoryFileSystem> file_system = std::make_shared<base::MemoryFileSystem>();
  std::shared_ptr<test_support::RecordingLogger> logger = std::make_shared<test_support::RecordingLogger>();
  SourceParams params;
};

// Folds value and failure into one string, so a single comparison covers both outcomes.
std::string value_of(Source& source, const std::string& key) {
  auto value = source.get(key);
  return value ? *value : "error: " + value.error().message();
}

// The only source is also the default; file lines split at their first "=".
TEST(SecretSourceSet, OneFileSourceIsTheDefault) {
  Fixture fixture;
  auto sources = fixture.build({"file=secrets.txt"});
  ASSERT_TRUE(sources) << sources.error().message();
  // One option value gives two entries: without a name= item the type "file" serves as the name,
  // and "default" is added beside it. Both hold the same object, not two equal ones.
  ASSERT_EQ(sources->size(), 2U);
  EXPECT_EQ(sources->at("file"), sources->at("default"));
  EXPECT_EQ(value_of(*sources->at("file"), "a"), "1");
  EXPECT_EQ(value_of(*sources->at("file"), "b"), "x=y");
  EXPECT_EQ(value_of(*sources->at("file"), "c"), "error: no value");
  // The description keeps the path as it was given, not joined to the working directory.
  EXPECT_EQ(sources->at("file")->description(), "file source from secrets.txt");
}

// Names, the default mark and the configuration left for the source.
TEST(SecretSourceSet, NamedSourcesAndExplicitDefault) {
  Fixture fixture;
  // The type ends at the first "="; the rest is split at commas. From "name=two,default,k=v" the
  // name and the bare default mark are taken out and only "k=v" is left for the mock, which would
  // refuse an item without "=".
  auto sources = fixture.build({"file=name=one,filename=a.txt", "mock=name=two,default,k=v"});
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 3U);
  EXPECT_EQ(sources->at("default"), sources->at("two"));
  EXPECT_EQ(value_of(*sources->at("one"), "k"), "from-file");
  EXPECT_EQ(value_of(*sources->at("default"), "k"), "v");
  EXPECT_EQ(sources->at("two")->description(), "this is a mock secret source");
  // Two sources and none marked: no default.
  auto two = fixture.build({"mock=name=x,a=1", "mock=name=y,a=2"});
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->contains("default"));
}

// Every way the option's values can be refused, with the exact message.
TEST(SecretSourceSet, RefusedValues) {
  struct Case {
    std::vector<std::string> values;
    std::string message;
  };
  // A refusal of any one value fails the whole set, even when the values before it were good. For
  // a second default the message quotes the name= item, so "file=default,secrets.txt" reports ""
  // and not "file".
  const std::vector<Case> cases = {
      {{"  "}, R"(couldn't parse secret source configuration "  ")"},
      {{""}, R"(couldn't parse secret source configuration "")"},
      {{"vault=x"}, R"(no secret source for type "vault" for configuration "vault=x")"},
      // The hosted-service source is not part of this build.
      {{"cloud"}, R"(no secret source for type "cloud" for configuration "cloud")"},
      // Values that may be secrets are masked in the messages, which are logged.
      {{"mock=a=1", "mock=b=2"},
       R"(secret source for name "mock" already registered before configuration "mock=b=***")"},
      {{"vault=name=v,headers.Authorization=Bearer x,urlTemplate=https://h/{key}"},
       R"(no secret source for type "vault" for configuration "vault=name=v,headers.Authorization=***,urlTemplate=https://h/{key}")"},
      {{"mock=name=x,default", "mock=name=y,default"},
       R"(can't have two secret sources that are default ones, second one was "y")"},
      {{"mock=default,a=1", "file=default,secrets.txt"},
       R"(can't have two secret sources that are default ones, second one was "")"},
      {{"mock=a"}, R"(parsing "a", needs =)"},
      {{"file=missing.txt"}, "open /work/missing.txt: no such file or directory"},
      {{"file=path=a.txt"}, R"(unknown configuration key for file secret source "path")"},
      {{"url=method=GET"}, "missing or invalid config: urlTemplate is required"},
      {{"url=urlTemplate=https://127.0.0.1/secret"},
       "missing or invalid config: urlTemplate must contain {key} placeholder"},
      {{"url=urlTemplate=https://127.0.0.1/{key},maxRetries=-1"},
       "missing or invalid config: maxRetries must be non-negative"},
  };
  for (const Case& test : cases) {
    Fixture fixture;
    auto sources = fixture.build(test.values);
    ASSERT_FALSE(sources) << test.message;
    EXPECT_EQ(sources.error().message(), test.message);
  }
}

// Lines of the file that are not "key=value", an empty one included, refuse the file.
TEST(SecretSourceSet, FileLinesNeedAnEqualsSign) {
  Fixture fixture;
  // Splits into "a=1", "" and "b=2"; the empty middle line refuses the file although its
  // neighbours are valid. A newline at the very end adds no such line, as the fixture's files
  // show.
  ASSERT_TRUE(fixture.file_system->write_file("/work/bad.txt", "a=1\n\nb=2\n"));
  // The "\r" is dropped from each value, the last line counts without a newline, and the later
  // "a=3" replaces "a=1".
  ASSERT_TRUE(fixture.file_system->write_file("/work/crlf.txt", "a=1\r\nb=2\r\na=3"));
  auto bad = fixture.build({"file=bad.txt"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(parsing "", needs =)");
  auto crlf = fixture.build({"file=/work/crlf.txt"});
  ASSERT_TRUE(crlf) << crlf.error().message();
  EXPECT_EQ(value_of(*crlf->at("file"), "a"), "3");
  EXPECT_EQ(value_of(*crlf->at("file"), "b"), "2");
}

// A secrets file that other users may read is used, with a warning; one readable by its owner only
// gives none.
TEST(SecretSourceSet, WarnsAboutASecretsFileOthersCanRead) {
  Fixture fixture;
  // Stands in for the permission lookup and is asked with the resolved path. 0644 lets group and
  // others read, 0600 only the owner.
  fixture.params.file_permissions = [](const std::string& path) -> std::optional<unsigned> {
    return path == "/work/secrets.txt" ? 0644U : 0600U;
  };
  ASSERT_TRUE(fixture.build({"file=secrets.txt"}));
  ASSERT_TRUE(fixture.build({"file=a.txt"}));
  // Both builds wrote to this one logger, so a single warning also proves that a.txt gave none.
  const auto warnings = fixture.logger->lines(base::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_NE(warnings[0].message.find("\"secrets.txt\" can be read by other users"), std::string::npos);
}

}  // namespace
}  // namespace vexa::secrets
