#include "secrets/token_bucket.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexa::secrets {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The bucket starts full; past the burst each caller waits its turn at the rate, and an idle bucket
// refills only up to the burst.
TEST(TokenBucket, BurstThenRate) {
  const auto start = TokenBucket::Clock::time_point{} + seconds(100);
  TokenBucket bucket(2.0, 3, start);  // two a second, three saved up
  for (int index = 0; index < 3; ++index) EXPECT_EQ(bucket.reserve(start), TokenBucket::Clock::duration::zero());
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(bucket.reserve(start)), milliseconds(500));
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(bucket.reserve(start)), milliseconds(1000));
  // Ten seconds later the debt is paid and the bucket is full again, not fuller.
  const auto later = start + seconds(10);
  for (int index = 0; index < 3; ++index) EXPECT_EQ(bucket.reserve(later), TokenBucket::Clock::duration::zero());
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(bucket.reserve(later)), milliseconds(500));
}

}  // namespace
}  // namespace vexa::secrets
