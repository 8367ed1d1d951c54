/*
 * Checks path cleaning and three file systems with much the same calls: one in memory, one that
 * lays a private cache over another, and one on the real disk. The caching tests change the base
 * directly through m_base, behind the back of m_cached, and then read both sides to see which
 * layer answered. The disk tests work in a fresh temporary directory that is removed after each
 * test.
 */
#include "base/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/cached_file_system.h"
#include "base/memory_file_system.h"
#include "base/os_file_system.h"

namespace vexa::base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Paths are cleaned lexically, never above the root of an absolute path.
TEST(FileSystemTest, CleansPaths) {
  // In "a/../../b" the first ".." cancels a and the second has nothing left to cancel, so a
  // relative path keeps it: "../b". In "/../a" it is dropped, since nothing lies above the root.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"./", "."},
      {"a/..", "."},
      {"../../x/..", "../.."},
      {"/a/b/../..", "/"},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(clean_path(path), cleaned) << path;
}

// The in-memory file system creates parents on write and keeps files, directories and errors apart.
TEST(FileSystemTest, MemoryFileSystemBehavesLikeADisk) {
  MemoryFileSystem files;
  ASSERT_TRUE(files.write_file("/a/b/one.txt", "1"));
  ASSERT_TRUE(files.append_file("/a/b/one.txt", "23"));
  // '-' (0x2D) sorts before '/' (0x2F), so a scan over sorted full paths meets this file between
  // /a and its entries; it must neither show up in the listing of /a nor end it early.
  ASSERT_TRUE(files.write_file("/a-b", "sibling that sorts between /a and /a/..."));
  ASSERT_TRUE(files.make_directories("/a/c"));
  EXPECT_EQ(files.read_file("/a/./b//one.txt").value(), "123");
  EXPECT_EQ(files.stat("/a/b/one.txt")->size, 3u);
  EXPECT_TRUE(files.stat("/a/b")->is_directory);
  EXPECT_THAT(files.list_directory("/a").value(), ElementsAre("b", "c"));
  EXPECT_THAT(files.list_directory("/").value(), ElementsAre("a", "a-b"));

  Result<std::string> missing = files.read_file("/a/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::not_found));
  EXPECT_EQ(missing.error().message(), "open /a/none: no such file or directory");
  EXPECT_EQ(files.read_file("/a").error().message(), "read /a: is a directory");
  // A write creates missing parents, but one.txt exists as a file and isn't turned into a
  // directory.
  EXPECT_EQ(files.write_file("/a/b/one.txt/x", "").error().message(), "open /a/b/one.txt/x: not a directory");
  EXPECT_EQ(files.write_file("relative", "").error().message(), "open relative: path is not absolute");
  EXPECT_EQ(files.remove("/a").error().message(), "remove /a: directory not empty");

  // Removal isn't recursive, so the tree is taken down from the leaves: /a can go only once c,
  // one.txt and b are gone.
  ASSERT_TRUE(files.remove("/a/c"));
  EXPECT_FALSE(files.exists("/a/c"));
  ASSERT_TRUE(files.remove("/a/b/one.txt"));
  ASSERT_TRUE(files.remove("/a/b"));
  ASSERT_TRUE(files.remove("/a"));
  EXPECT_TRUE(files.exists("/a-b"));
}

class CachedFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_base->write_file("/test/data.txt", "one"));
    ASSERT_TRUE(m_base->write_file("/test/other.txt", "other"));
  }

  // Declared before m_cached, whose initialiser reads it; members are built in declaration order.
  std::shared_ptr<MemoryFileSystem> m_base = std::make_shared<MemoryFileSystem>();
  CachedFileSystem m_cached{m_base};
};

// A file read once keeps its content after the base changes, and only read files enter the cache.
TEST_F(CachedFileSystemTest, ServesFirstReadFromCache) {
  EXPECT_EQ(m_cached.read_file("/test/data.txt").value(), "one");
  ASSERT_TRUE(m_base->write_file("/test/data.txt", "two"));
  EXPECT_EQ(m_cached.read_file("/test/data.txt").value(), "one");

  EXPECT_EQ(m_cached.cache().read_file("/test/data.txt").value(), "one");
  EXPECT_FALSE(m_cached.cache().exists("/test/other.txt"));
  EXPECT_TRUE(m_cached.read_file("/test/none.txt").error().is(ErrorKind::not_found));
}

// A shared read gives the cache's own copy every time, and a later write replaces it without
// changing what an earlier reader holds.
TEST_F(CachedFileSystemTest, SharedReadsGiveTheCachedCopy) {
  auto first = m_cached.read_shared_file("/test/data.txt");
  auto again = m_cached.read_shared_file("/test/data.txt");
  ASSERT_TRUE(first && again);
  // Equal addresses show that both reads share one string, which equal content alone wouldn't.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(**first, "one");
  ASSERT_TRUE(m_cached.append_file("/test/data.txt", "+more"));
  // The append gave the cache a new string; changing the old one in place would turn this into
  // "one+more".
  EXPECT_EQ(**first, "one");
  EXPECT_EQ(**m_cached.read_shared_file("/test/data.txt"), "one+more");
  EXPECT_TRUE(m_cached.read_shared_file("/test/none.txt").error().is(ErrorKind::not_found));
  EXPECT_EQ(**m_base->read_shared_file("/test/other.txt"), "other");
}

// Writes, appends and removals stay in the cache; the base never changes.
TEST_F(CachedFileSystemTest, WritesNeverReachTheBase) {
  ASSERT_TRUE(m_cached.write_file("/test/new.txt", "new"));
  // The file isn't cached yet, so the append has to start from the base's "other"; starting from
  // nothing would leave just "+more".
  ASSERT_TRUE(m_cached.append_file("/test/other.txt", "+more"));
  EXPECT_EQ(m_cached.read_file("/test/new.txt").value(), "new");
  EXPECT_EQ(m_cached.read_file("/test/other.txt").value(), "other+more");
  EXPECT_FALSE(m_base->exists("/test/new.txt"));
  EXPECT_EQ(m_base->read_file("/test/other.txt").value(), "other");
  // The listing merges both layers: new.txt exists only in the cache, and other.txt, present in
  // both, appears once.
  EXPECT_THAT(m_cached.list_directory("/test").value(), ElementsAre("data.txt", "new.txt", "other.txt"));

  // The base still holds this file, so the cache has to remember the removal; otherwise the next
  // read would fetch it again.
  ASSERT_TRUE(m_cached.remove("/test/data.txt"));
  EXPECT_TRUE(m_cached.read_file("/test/data.txt").error().is(ErrorKind::not_found));
  EXPECT_FALSE(m_cached.exists("/test/data.txt"));
  EXPECT_TRUE(m_base->exists("/test/data.txt"));
  EXPECT_THAT(m_cached.list_directory("/test").value(), ElementsAre("new.txt", "other.txt"));
  EXPECT_EQ(m_cached.remove("/test").error().message(), "remove /test: directory not empty");

  ASSERT_TRUE(m_cached.write_file("/test/data.txt", "back"));
  EXPECT_EQ(m_cached.read_file("/test/data.txt").value(), "back");
}

// Threads reading through and writing at once all see one consistent content per file.
TEST_F(CachedFileSystemTest, ConcurrentReadsAgree) {
  for (int file = 0; file < 20; ++file) {
    ASSERT_TRUE(m_base->write_file("/many/" + std::to_string(file), std::to_string(file)));
  }
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([this] {
      for (int file = 0; file < 20; ++file) {
        const std::string path = "/many/" + std::to_string(file);
        EXPECT_EQ(m_cached.read_file(path).value(), std::to_string(file));
        EXPECT_TRUE(m_cached.append_file("/many/log", "x"));
      }
    });
  }
  // Destroying a jthread joins it, so the appends are finished before the checks below.
  threads.clear();
  // 4 threads append 20 times each, which makes 80; a lost update would leave fewer.
  EXPECT_EQ(m_cached.read_file("/many/log").value(), std::string(80, 'x'));
  // The 20 numbered files plus the log.
  EXPECT_EQ(m_cached.cache().list_directory("/many")->size(), 21u);
}

class OsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string ending in
    // them. m_directory is set only after success, which lets TearDown skip the removal when no
    // directory was made.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_directory = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!m_directory.empty()) std::filesystem::remove_all(m_directory, ignored);
  }

  std::string m_directory;
  OsFileSystem m_files;
};

// The disk reports missing files as not_found with the system's reason.
TEST_F(OsFileSystemTest, MissingFileIsNotFound) {
  const std::string path = m_directory + "/missing.txt";
  // The braced list copies each error out of its temporary result and lives as long as the loop.
  for (const Error& error :
       {m_files.read_file(path).error(), m_files.stat(path).error(), m_files.remove(path).error()}) {
    EXPECT_TRUE(error.is(ErrorKind::not_found)) << error.message();
    EXPECT_NE(error.message().find(path + ": no such file or directory"), std::string::npos) << error.message();
  }
  EXPECT_FALSE(m_files.exists(path));
  EXPECT_TRUE(m_files.list_directory(path).error().is(ErrorKind::not_found));
  // Unlike the in-memory file system, the disk doesn't create missing parents on a write.
  EXPECT_EQ(m_files.write_file(m_directory + "/no/dir.txt", "x").error().message(),
            "open " + m_directory + "/no/dir.txt: no such file or directory");
}

// Files and directories round-trip through the real disk.
TEST_F(OsFileSystemTest, ReadsAndWritesFiles) {
  const std::string nested = m_directory + "/a/b";
  ASSERT_TRUE(m_files.make_directories(nested));
  // Repeating the call succeeds: an existing directory isn't an error.
  ASSERT_TRUE(m_files.make_directories(nested));
  ASSERT_TRUE(m_files.write_file(nested + "/file.txt", "hello"));
  ASSERT_TRUE(m_files.append_file(nested + "/file.txt", ", world"));
  EXPECT_EQ(m_files.read_file(nested + "/file.txt").value(), "hello, world");
  EXPECT_EQ(m_files.stat(nested + "/file.txt")->size, 12u);
  EXPECT_TRUE(m_files.stat(nested)->is_directory);
  EXPECT_THAT(m_files.list_directory(m_directory + "/a").value(), ElementsAre("b"));
  EXPECT_FALSE(m_files.read_file(nested));
  EXPECT_FALSE(m_files.make_directories(nested + "/file.txt/deeper"));
  EXPECT_FALSE(m_files.remove(m_directory + "/a"));

  ASSERT_TRUE(m_files.remove(nested + "/file.txt"));
  EXPECT_THAT(m_files.list_directory(nested).value(), IsEmpty());
}

}  // namespace
}  // namespace vexa::base
