#include "cli/vu_capacity.h"

#include <gtest/gtest.h>

namespace vexa::cli {
namespace {

// A VU count the mapping limit holds passes; one it cannot hold is refused with exit code 104 and a
// message naming the limit and how to raise it; an unreadable limit checks nothing.
TEST(VuCapacity, RefusesVuCountsTheMappingLimitCannotHold) {
  EXPECT_TRUE(check_vu_capacity(1000, 65530));
  EXPECT_TRUE(check_vu_capacity(100000, std::nullopt));
  auto refused = check_vu_capacity(10000, 65530);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().exit_code(), base::ExitCode::bad_config);
  EXPECT_NE(refused.error().message().find("10000 VUs"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("vm.max_map_count=324000"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("holds only about 3970"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace vexa::cli
