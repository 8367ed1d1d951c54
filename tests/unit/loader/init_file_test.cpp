#include "loader/init_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/cached_file_system.h"
#include "base/memory_file_system.h"
#include "loader/cache_on_read_fs.h"

namespace vexa::loader {
namespace {

struct InitFileFixture {
  std::shared_ptr<base::MemoryFileSystem> disk = std::make_shared<base::MemoryFileSystem>();
  CacheOnReadFs files{std::make_shared<base::CachedFileSystem>(disk)};
  Url base = parse_url("file:///t/my%20dir/").value();

  InitFileFixture() {
    (void)disk->write_file("/t/my dir/data.txt", "data");
    (void)disk->write_file("/t/other.txt", "other");
    (void)disk->write_file("/t/never.txt", "never");
    (void)disk->make_directories("/t/my dir/sub");
  }
};

// Relative, absolute and file:// names read through the remembering layer from the module's directory.
TEST(InitFileTest, ReadsRelativeToModuleDirectory) {
  InitFileFixture fixture;
  EXPECT_EQ(read_init_file(fixture.files, fixture.base, "data.txt").value(), "data");
  EXPECT_EQ(read_init_file(fixture.files, fixture.base, "../other.txt").value(), "other");
  EXPECT_EQ(read_init_file(fixture.files, fixture.base, "/t/other.txt").value(), "other");
  EXPECT_EQ(read_init_file(fixture.files, fixture.base, "file:///t/other.txt").value(), "other");
}

// Each refusal of open has its own message; a file opened during the first run is served from
// memory later even when it is gone from disk.
TEST(InitFileTest, ExplainsRefusals) {
  InitFileFixture fixture;
  ASSERT_TRUE(read_init_file(fixture.files, fixture.base, "data.txt"));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "open() can't be used with an empty filename"},
      {"file://", "open() can't be used with an empty filename"},
      {"sub", "open() can't be used with directories, path: \"/t/my dir/sub\""},
      {"missing.txt", "open /t/my dir/missing.txt: no such file or directory"},
  };
  for (const auto& [name, message] : cases) {
    const base::Result<std::string> read = read_init_file(fixture.files, fixture.base, name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().message(), message);
  }

  fixture.files.allow_only_cached();
  ASSERT_TRUE(fixture.disk->remove("/t/my dir/data.txt"));
  EXPECT_EQ(read_init_file(fixture.files, fixture.base, "data.txt").value(), "data");
  const base::Result<std::string> never = read_init_file(fixture.files, fixture.base, "/t/never.txt");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message(),
            "open() can't be used with files that weren't previously opened during initialization (__VU==0), path: "
            "\"/t/never.txt\"");
}

// A module loaded over https can never read a local file, whatever name it gives.
TEST(InitFileTest, RemoteModulesCannotReadLocalFiles) {
  InitFileFixture fixture;
  const Url remote = parse_url("https://cdn.test/lib/").value();
  for (std::string_view name : {"data.txt", "/t/other.txt", "file:///t/other.txt", "../../t/other.txt"}) {
    const base::Result<std::string> read = read_init_file(fixture.files, remote, name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().message(),
              "origin (https://cdn.test/lib/) not allowed to load local file: " + std::string(name));
  }
}

// The base directory of a module: stdin stands for the working directory, file URLs are unescaped paths.
TEST(InitFileTest, FindsModuleDirectory) {
  const Url working_directory = parse_url("file:///home/u/").value();
  EXPECT_EQ(module_directory("file:///-", working_directory)->to_string(), "file:///home/u/");
  EXPECT_EQ(module_directory("file:///t/my%20dir/a.js", working_directory)->to_string(), "file:///t/my%20dir/");
  EXPECT_EQ(module_directory("https://cdn.test/lib/a.js?v=1", working_directory)->to_string(), "https://cdn.test/lib/");
}

}  // namespace
}  // namespace vexa::loader
