#include "net/http_debug.h"

#include <gtest/gtest.h>

namespace vexa::net {
namespace {

// The httpDebug text: empty is off, "full" adds bodies, any other text means headers only.
TEST(HttpDebugTest, ModesFromText) {
  EXPECT_EQ(http_debug_mode(""), HttpDebugMode::off);
  EXPECT_EQ(http_debug_mode(k_http_debug_flag_without_value), HttpDebugMode::headers);
  EXPECT_EQ(http_debug_mode("full"), HttpDebugMode::full);
  EXPECT_EQ(http_debug_mode("yes"), HttpDebugMode::headers);
}

// The rps option limits requests only when set and positive.
TEST(HttpDebugTest, RequestRateLimit) {
  EXPECT_EQ(request_rate_limit(base::NullInt()), std::nullopt);
  EXPECT_EQ(request_rate_limit(base::NullInt::of(0)), std::nullopt);
  EXPECT_EQ(request_rate_limit(base::NullInt::of(-5)), std::nullopt);
  EXPECT_EQ(request_rate_limit(base::NullInt::unset(50)), std::nullopt);
  EXPECT_EQ(request_rate_limit(base::NullInt::of(50)), 50);
}

}  // namespace
}  // namespace vexa::net
