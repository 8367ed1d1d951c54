#include "base/nullable.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

// Merging layers: an unspecified value never overrides, a specified one always does.
TEST(NullableTest, OnlySpecifiedValuesOverride) {
  NullInt merged = NullInt::unset(10);
  merged.override_with(NullInt::unset(20));
  EXPECT_FALSE(merged.valid());
  EXPECT_EQ(merged.value(), 10);

  merged.override_with(NullInt::of(5));
  EXPECT_EQ(merged, NullInt::of(5));

  // An unspecified higher layer leaves a specified lower one alone, even when it carries 0.
  merged.override_with(NullInt::unset(0));
  EXPECT_EQ(merged, NullInt::of(5));
  EXPECT_EQ(NullString::of("low").merged_with(NullString()), NullString::of("low"));
  EXPECT_EQ(NullString::of("low").merged_with(NullString::of("")), NullString::of(""));

  EXPECT_EQ(NullBool::unset(true).value_or(false), false);
  EXPECT_EQ(NullBool::of(false).value_or(true), false);
}

// Writing JSON: unspecified is null, durations are text; reading null gives back unspecified.
TEST(NullableTest, JsonRoundTrip) {
  nlohmann::json document;
  document["vus"] = NullInt::of(10);
  document["paused"] = NullBool();
  document["duration"] = NullDuration::of(90s);
  document["exec"] = NullString::of("main");
  EXPECT_EQ(document.dump(), R"({"duration":"1m30s","exec":"main","paused":null,"vus":10})");

  EXPECT_EQ(nullable_from_json<std::int64_t>(document["vus"]).value(), NullInt::of(10));
  EXPECT_EQ(nullable_from_json<bool>(document["paused"]).value(), NullBool());
  EXPECT_EQ(nullable_from_json<Duration>(document["duration"]).value(), NullDuration::of(90s));
  EXPECT_EQ(nullable_from_json<std::string>(document["exec"]).value(), NullString::of("main"));
  EXPECT_EQ(nullable_from_json<Duration>(nullptr).value(), NullDuration());
  EXPECT_EQ(nullable_from_json<Duration>(1500).value(), NullDuration::of(1500ms));

  nlohmann::ordered_json ordered;
  ordered["b"] = NullDuration();
  ordered["a"] = NullDuration::of(500ms);
  EXPECT_EQ(ordered.dump(), R"({"b":null,"a":"500ms"})");
}

// A value of the wrong JSON type is refused with its JSON text, never coerced.
TEST(NullableTest, JsonRefusesWrongTypes) {
  EXPECT_EQ(nullable_from_json<std::int64_t>(1.5).error().message(), "'1.5' is not a valid integer value");
  EXPECT_EQ(nullable_from_json<std::int64_t>(1.0).error().message(), "'1.0' is not a valid integer value");
  EXPECT_EQ(nullable_from_json<std::int64_t>("5").error().message(), R"('"5"' is not a valid integer value)");
  EXPECT_FALSE(nullable_from_json<std::int64_t>(std::uint64_t{1} << 63));
  EXPECT_EQ(nullable_from_json<std::int64_t>(-3).value(), NullInt::of(-3));
  EXPECT_EQ(nullable_from_json<bool>(1).error().message(), "'1' is not a valid boolean value");
  EXPECT_EQ(nullable_from_json<std::string>(false).error().message(), "'false' is not a valid text value");
  EXPECT_EQ(nullable_from_json<Duration>(true).error().message(), "'true' is not a valid duration value");
}

}  // namespace
}  // namespace vexa::base
