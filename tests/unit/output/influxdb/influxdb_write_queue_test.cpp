#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "output/influxdb/write_queue.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;

// A server that holds every write until the test lets it go.
struct HeldWrites {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  std::vector<std::string> bodies;

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_changed.notify_all();
  }
};

class HeldTransport final : public InfluxTransport {
 public:
  explicit HeldTransport(HeldWrites& held) : m_held(held) {}
  InfluxWriteResult write(const std::string& body) override {
    std::unique_lock lock(m_held.mutex);
    m_held.released_changed.wait(lock, [this] { return m_held.released; });
    m_held.bodies.push_back(body);
    return std::nullopt;
  }

 private:
  HeldWrites& m_held;
};

// While the one writer is stuck, pushes return at once: later writes merge into the waiting one up
// to the body size, and past the waiting bound they are dropped and counted, never queued.
TEST(InfluxWriteQueueTest, MergesThenDropsWhileTheServerIsSlow) {
  HeldWrites held;
  std::atomic<std::size_t> dropped{0};
  std::atomic<std::size_t> written_points{0};
  InfluxWriteQueue queue(1, [&held] { return std::make_unique<HeldTransport>(held); },
                         {.max_body_bytes = 20, .max_waiting_bytes = 32, .drain_time = 10s},
                         {.written = [&](std::chrono::nanoseconds, std::size_t points,
                                         const InfluxWriteResult&) { written_points += points; },
                          .dropped = [&](std::size_t points) { dropped += points; }});

  queue.push({"first 1\n", 1});
  // The writer has taken the first write and waits on the server.
  for (int wait = 0; wait < 200 && queue.waiting_bytes() > 0; ++wait) std::this_thread::sleep_for(5ms);
  auto pushes = std::async(std::launch::async, [&queue] {
    for (int index = 0; index < 10; ++index) queue.push({"point " + std::to_string(index) + "\n", 1});
  });
  ASSERT_EQ(pushes.wait_for(5s), std::future_status::ready) << "push waited for the server";
  EXPECT_LE(queue.waiting_bytes(), 32u);
  EXPECT_EQ(dropped.load(), 6u);

  held.release();
  queue.close();
  ASSERT_EQ(held.bodies.size(), 3u);
  EXPECT_EQ(held.bodies[0], "first 1\n");
  EXPECT_EQ(held.bodies[1], "point 0\npoint 1\n");
  EXPECT_EQ(held.bodies[2], "point 2\npoint 3\n");
  EXPECT_EQ(written_points.load(), 5u);
}

// At close, what is still waiting when the drain time has passed is dropped, not written.
TEST(InfluxWriteQueueTest, CloseGivesUpAfterTheDrainTime) {
  HeldWrites held;
  std::atomic<std::size_t> dropped{0};
  InfluxWriteQueue queue(1, [&held] { return std::make_unique<HeldTransport>(held); },
                         {.max_body_bytes = 8, .max_waiting_bytes = 1000, .drain_time = 50ms},
                         {.written = {}, .dropped = [&](std::size_t points) { dropped += points; }});
  for (int index = 0; index < 4; ++index) queue.push({"line " + std::to_string(index) + "\n", 1});
  std::thread releaser([&held] {
    std::this_thread::sleep_for(200ms);
    held.release();
  });
  queue.close();
  releaser.join();
  EXPECT_EQ(held.bodies.size(), 1u);
  EXPECT_EQ(dropped.load(), 3u);
}

}  // namespace
}  // namespace vexa::output
