/*
 * Checks the file system layers and path helpers of the loader on in-memory disks, so no real file
 * is touched. The tests keep a pointer to the underlying disk next to the layer built on it, which
 * lets them change or inspect the disk behind the layer's back. The remembering layer has two
 * phases, first recording requested paths and then, after allow_only_cached, refusing others, so
 * the order of calls in its tests matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/cached_file_system.h"
#include "base/memory_file_system.h"
#include "loader/cache_on_read_fs.h"
#include "loader/change_path_fs.h"
#include "loader/file_path.h"
#include "loader/walk.h"

namespace vexa::loader {
namespace {

using ::testing::ElementsAre;

// disk has to stay declared before files, because the initialiser of files wraps it. Both share
// the same disk, so a removal through disk is not seen as a request by the remembering layer.
struct RememberingFixture {
  std::shared_ptr<base::MemoryFileSystem> disk = std::make_shared<base::MemoryFileSystem>();
  CacheOnReadFs files{std::make_shared<base::CachedFileSystem>(disk)};
};

// After allow_only_cached, unseen paths are refused even though they exist, and remembered files
// are served from memory even after they were deleted from disk.
TEST(CacheOnReadFsTest, ServesOnlyRememberedPaths) {
  RememberingFixture fixture;
  ASSERT_TRUE(fixture.disk->write_file("/t/seen.txt", "seen"));
  ASSERT_TRUE(fixture.disk->write_file("/t/unseen.txt", "unseen"));
  ASSERT_TRUE(fixture.disk->write_file("/t/stat-only.txt", "stat"));
  // The path is requested with a "/./" in it and later found as /t/seen.txt, so paths are
  // remembered in cleaned form.
  EXPECT_EQ(fixture.files.read_file("/t/./seen.txt").value(), "seen");
  // A stat alone is enough to make a path known: its content can still be read after the switch.
  EXPECT_TRUE(fixture.files.stat("/t/stat-only.txt"));
  EXPECT_EQ(fixture.files.caching_fs().read_file("/t/seen.txt").value(), "seen");

  fixture.files.allow_only_cached();
  // The removal comes after the switch and before the reads, so the content read below can only
  // come from memory.
  ASSERT_TRUE(fixture.disk->remove("/t/seen.txt"));

  EXPECT_EQ(fixture.files.read_file("/t/seen.txt").value(), "seen");
  EXPECT_TRUE(fixture.files.stat("/t/seen.txt"));
  EXPECT_EQ(fixture.files.read_file("/t/stat-only.txt").value(), "stat");
  // Listing /t is refused like the unseen file, although files inside that directory were
  // requested earlier.
  for (const base::Error& refused :
       {fixture.files.read_file("/t/unseen.txt").error(), fixture.files.stat("/t/unseen.txt").error(),
        fixture.files.list_directory("/t").error()}) {
    EXPECT_EQ(refused.message(), "path never requested before");
    EXPECT_TRUE(is_path_never_requested(refused));
  }
  // Writes are not checked.
  EXPECT_TRUE(fixture.files.write_file("/t/new.txt", "new"));
}

// Many threads reading while the layer switches to cached-only see either answer, never a crash.
TEST(CacheOnReadFsTest, IsSafeAcrossThreads) {
  RememberingFixture fixture;
  for (int index = 0; index < 8; ++index) {
    ASSERT_TRUE(fixture.disk->write_file("/f" + std::to_string(index), "x"));
  }
  // Four threads may add to this counter at once, hence the atomic.
  std::atomic<int> failures = 0;
  std::vector<std::thread> readers;
  for (int thread = 0; thread < 4; ++thread) {
    readers.emplace_back([&fixture, &failures] {
      for (int round = 0; round < 200; ++round) {
        base::Result<std::string> data = fixture.files.read_file("/f" + std::to_string(round % 8));
        // A refusal is expected once the switch has happened; any other error counts as a failure.
        if (!data && !is_path_never_requested(data.error())) ++failures;
      }
    });
  }
  // Nothing waits for the readers here, so the switch can fall before, between or after their
  // reads.
  fixture.files.allow_only_cached();
  // The threads hold references to fixture and failures, so they must be joined before the counter
  // is read and the locals go away.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
}

// Paths run through the changing function; its failures name the operation and the caller's path.
TEST(ChangePathFsTest, ChangesPathsAndReportsFailures) {
  auto source = std::make_shared<base::MemoryFileSystem>();
  ASSERT_TRUE(source->write_file("/root/a/b.js", "b"));
  // Accepted paths are moved under /root, so /a/b.js is read from /root/a/b.js; anything not
  // starting with /a is refused.
  ChangePathFs files(source, [](std::string_view path) -> base::Result<std::string> {
    if (!path.starts_with("/a")) return base::fail("outside of /a");
    return "/root" + std::string(path);
  });
  EXPECT_EQ(files.name(), "ChangePathFs");
  EXPECT_EQ(files.read_file("/a/b.js").value(), "b");
  EXPECT_TRUE(files.stat("/a")->is_directory);
  ASSERT_TRUE(files.write_file("/a/c.js", "c"));
  // Reading from the source directly shows that the write landed under the changed path.
  EXPECT_EQ(source->read_file("/root/a/c.js").value(), "c");
  EXPECT_EQ(files.read_file("/x").error().message(), "open /x: outside of /a");
  EXPECT_EQ(files.stat("/x").error().message(), "stat /x: outside of /a");
  EXPECT_EQ(files.make_directories("/x").error().message(), "mkdir /x: outside of /a");
}

// abs joins relative paths to the base; join_file_path never climbs above its directory.
TEST(FilePathTest, AbsAndJoin) {
  // Each row is base, path and result. Surplus ".." steps stop at the root, a base without a
  // leading slash gets one, and a path starting with a backslash is not joined to the base: it
  // only gains a slash in front.
  const std::tuple<std::string_view, std::string_view, std::string_view> abs_cases[] = {
      {"/t", "a.js", "/t/a.js"}, {"/t/", "../a.js", "/a.js"}, {"/t", "/etc/x", "/etc/x"},
      {"/t", "\\x", "/\\x"},     {"t", "a.js", "/t/a.js"},    {"/t", "../../../x", "/x"},
  };
  for (const auto& [base, path, expected] : abs_cases) EXPECT_EQ(abs(base, path), expected) << path;
  // An empty path is reported by an exception, not by a returned value.
  EXPECT_THROW(abs("/t", ""), std::logic_error);

  // Both ".." steps are dropped at /d, whereas abs lets a path climb out of its base up to the
  // root.
  EXPECT_EQ(join_file_path("/d", "../../x"), "/d/x");
  EXPECT_EQ(join_file_path("/d", "a/./b"), "/d/a/b");
  EXPECT_EQ(join_file_path("/", "a"), "/a");
}

// The walk visits depth-first in lexical order and skips a directory's contents on request.
TEST(WalkTest, VisitsInOrderAndSkips) {
  base::MemoryFileSystem files;
  // The files are written out of order, b before a, so the sorted result must come from the walk
  // and not from the order of creation.
  for (std::string_view path : {"/r/b/2.js", "/r/a/1.js", "/r/skip/x.js", "/r/c.js"}) {
    ASSERT_TRUE(files.write_file(path, "x"));
  }
  std::vector<std::string> visited;
  const base::Status walked =
      walk(files, "/r", [&visited](const std::string& path, const base::FileInfo* info, const base::Error* error) {
        EXPECT_EQ(error, nullptr);
        // The added slash tells directories from files in the expected list.
        visited.push_back(path + (info->is_directory ? "/" : ""));
        // The directory is recorded before the skip is returned, so /r/skip/ appears in the list
        // but x.js inside it does not.
        return path == "/r/skip" ? WalkAction::skip_directory : WalkAction::proceed;
      });
  ASSERT_TRUE(walked);
  // Files and directories are sorted together by name, which puts c.js between b/ and skip/.
  EXPECT_THAT(visited, ElementsAre("/r/", "/r/a/", "/r/a/1.js", "/r/b/", "/r/b/2.js", "/r/c.js", "/r/skip/"));

  // A missing root is reported to the visitor; an error from the visitor ends the walk.
  std::string missing;
  // The visitor gets the error in place of the file info and answers proceed, so the walk as a
  // whole still succeeds.
  ASSERT_TRUE(
      walk(files, "/none", [&missing](const std::string&, const base::FileInfo* info, const base::Error* error) {
        EXPECT_EQ(info, nullptr);
        missing = error->message();
        return base::Result<WalkAction>(WalkAction::proceed);
      }));
  EXPECT_EQ(missing, "stat /none: no such file or directory");
  const base::Status stopped = walk(files, "/r", [](const std::string&, const base::FileInfo*, const base::Error*) {
    return base::Result<WalkAction>(base::fail("stop"));
  });
  ASSERT_FALSE(stopped);
  // The visitor's error comes back with its message unchanged.
  EXPECT_EQ(stopped.error().message(), "stop");
}

}  // namespace
}  // namespace vexa::loader
