/*
 * Checks the read position of FileReader over in-memory content: several threads share one reader
 * and must divide the bytes between them, and a table of seeks fixes the landing place or the
 * error of each. The first test counts letters instead of comparing order, because the threads may
 * take their pieces in any order.
 */
#include "js/modules/fs/file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vexa::js::modules::fs {
namespace {

// Reads from several threads on one reader each take their own bytes: together they read the file
// exactly once, none twice.
TEST(FileReader, ConcurrentReadsShareThePositionWithoutOverlap) {
  std::string content;
  for (int index = 0; index < 20000; ++index) content.push_back(static_cast<char>('a' + index % 26));
  FileReader reader("/f", std::make_shared<const std::string>(content));
  // Each thread counts how often it saw each letter; together they must see the file's counts.
  std::vector<std::vector<std::size_t>> seen(4, std::vector<std::size_t>(26));
  std::vector<std::thread> threads;
  for (auto& mine : seen) {
    // mine refers to an element of seen, not to the loop variable, so it stays valid after the
    // loop moves on. Each thread writes to its own element, so the counts need no lock.
    threads.emplace_back([&reader, &mine] {
      // 20000 is 2857 times 7 plus 1, so with full reads the last one gives a single byte, and the
      // short read at the end is covered too.
      std::uint8_t buffer[7];
      while (const std::size_t count = reader.read(buffer).count) {
        for (std::size_t index = 0; index < count; ++index) ++mine[buffer[index] - 'a'];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::size_t total = 0;
  for (std::size_t letter = 0; letter < 26; ++letter) {
    std::size_t letter_total = 0;
    for (const auto& mine : seen) letter_total += mine[letter];
    EXPECT_EQ(letter_total, static_cast<std::size_t>(std::count(content.begin(), content.end(), 'a' + letter)));
    total += letter_total;
  }
  EXPECT_EQ(total, content.size());
  EXPECT_EQ(reader.offset(), static_cast<std::int64_t>(content.size()));
  const ReadOutcome after_end = reader.read(std::span<std::uint8_t>());
  EXPECT_TRUE(after_end.end_of_file);
}

// Where each seek lands, or why it is refused; a refused seek leaves the position alone.
TEST(FileReader, SeekTable) {
  struct Case {
    std::int64_t from;
    std::int64_t offset;
    SeekMode whence;
    std::int64_t position;
    std::string error;
  };
  // The content has 10 bytes. From the start, 10 is allowed and 11 is refused; from the end, 0
  // lands on 9, the last byte, so -9 reaches 0 and -10 is too far. Adding INT64_MAX to position 5
  // would overflow, so that case must be refused without relying on the sum.
  const std::vector<Case> cases{
      {5, 3, SeekMode::start, 3, ""},
      {5, 10, SeekMode::start, 10, ""},
      {5, -1, SeekMode::start, 5, "offset cannot be negative when using SeekModeStart"},
      {5, 11, SeekMode::start, 5, "seeking beyond end of file"},
      {5, 2, SeekMode::current, 7, ""},
      {5, -5, SeekMode::current, 0, ""},
      {5, -6, SeekMode::current, 5, "seeking before start of file"},
      {5, INT64_MAX, SeekMode::current, 5, "seeking beyond end of file"},
      {5, 0, SeekMode::end, 9, ""},
      {5, -9, SeekMode::end, 0, ""},
      {5, -10, SeekMode::end, 5, "seeking before start of file"},
      {5, INT64_MIN, SeekMode::end, 5, "seeking before start of file"},
      {5, 1, SeekMode::end, 5, "offset cannot be positive when using SeekModeEnd"},
  };
  for (const Case& test_case : cases) {
    FileReader reader("/ten", std::make_shared<const std::string>("0123456789"));
    ASSERT_TRUE(reader.seek(test_case.from, SeekMode::start));
    auto position = reader.seek(test_case.offset, test_case.whence);
    if (test_case.error.empty()) {
      ASSERT_TRUE(position) << position.error().message;
      EXPECT_EQ(*position, test_case.position);
    } else {
      ASSERT_FALSE(position) << test_case.offset;
      EXPECT_EQ(position.error().kind, FileErrorKind::type);
      EXPECT_EQ(position.error().text(), "TypeError: " + test_case.error);
    }
    // Checked after both outcomes; in the refused cases the position column repeats the starting
    // 5.
    EXPECT_EQ(reader.offset(), test_case.position) << test_case.offset;
  }
}

}  // namespace
}  // namespace vexa::js::modules::fs
