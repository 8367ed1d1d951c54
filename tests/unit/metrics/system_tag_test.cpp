#include "metrics/system_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::metrics {
namespace {

// Names of single tags, unknown values and exact lookups.
TEST(SystemTagTest, NamesAndLookups) {
  EXPECT_EQ(to_string(SystemTag::expected_response), "expected_response");
  EXPECT_EQ(to_string(static_cast<SystemTag>(3)), "SystemTag(3)");
  EXPECT_TRUE(is_a_system_tag(131072));
  EXPECT_FALSE(is_a_system_tag(262144));
  EXPECT_EQ(system_tag_from_string("ocsp_status").value(), SystemTag::ocsp_status);
  EXPECT_EQ(system_tag_from_string("Status").error().message(), "Status does not belong to SystemTag values");
}

// The default set is the first fourteen tags, listed in enumeration order.
TEST(SystemTagTest, DefaultSet) {
  const auto defaults = SystemTagSet::default_set();
  EXPECT_EQ(defaults.bits(), 16383U);
  EXPECT_FALSE(defaults.has(SystemTag::iter));
  EXPECT_FALSE(defaults.has(SystemTag::ip));
  EXPECT_EQ(defaults.set_string(),
            "proto,subproto,status,method,url,name,group,check,error,error_code,tls_version,scenario,service,"
            "expected_response");
  EXPECT_EQ(k_metadata_system_tags, 49152U);
}

// Unknown names are skipped; JSON lists members in byte order.
TEST(SystemTagTest, FromNamesSkipsUnknownAndWritesSortedJson) {
  const std::vector<std::string> names{"vu", "nope", "proto"};
  const auto set = SystemTagSet::from_names(names);
  EXPECT_EQ(set.bits(), 32769U);
  EXPECT_EQ(set.to_json().dump(), R"(["proto","vu"])");
  EXPECT_EQ(set.set_string(), "proto,vu");
  EXPECT_EQ(set.to_enabled_tags(), (EnabledTags{{"proto", true}, {"vu", true}}));
}

// Text reading trims pieces and skips blank and unknown ones, adding to the set.
TEST(SystemTagTest, ReadsText) {
  SystemTagSet set;
  set.add_from_text(" url, ,method ,bogus,");
  EXPECT_EQ(set.members(), (std::vector<SystemTag>{SystemTag::method, SystemTag::url}));
  set.add_from_text("ip");
  EXPECT_TRUE(set.has(SystemTag::ip));
  EXPECT_TRUE(set.has(SystemTag::url));
}

// JSON reading: an empty list keeps the set, otherwise the set becomes the known names; non-lists fail.
TEST(SystemTagTest, ReadsJson) {
  auto set = SystemTagSet::default_set();
  ASSERT_TRUE(set.assign_from_json(nlohmann::json::array()));
  EXPECT_EQ(set, SystemTagSet::default_set());
  ASSERT_TRUE(set.assign_from_json(nlohmann::json{"vu", "what", "status"}));
  EXPECT_EQ(set.members(), (std::vector<SystemTag>{SystemTag::status, SystemTag::vu}));
  EXPECT_FALSE(set.assign_from_json(nlohmann::json("status")));
  EXPECT_FALSE(set.assign_from_json(nlohmann::json{"status", 3}));
  EXPECT_EQ(set.members(), (std::vector<SystemTag>{SystemTag::status, SystemTag::vu}));
}

// An absent set holds nothing.
TEST(SystemTagTest, AbsentSetHasNothing) {
  EXPECT_FALSE(has(nullptr, SystemTag::proto));
  const auto defaults = SystemTagSet::default_set();
  EXPECT_TRUE(has(&defaults, SystemTag::proto));
}

// The script-facing map reads text additively, JSON by replacing, and writes sorted names.
TEST(SystemTagTest, EnabledTagsForms) {
  EnabledTags tags{{"zeta", true}};
  add_enabled_tags_from_text(tags, " b, ,a ");
  EXPECT_EQ(tags, (EnabledTags{{"a", true}, {"b", true}, {"zeta", true}}));
  EXPECT_EQ(enabled_tags_to_json(tags).dump(), R"(["a","b","zeta"])");
  ASSERT_TRUE(assign_enabled_tags_from_json(tags, nlohmann::json{"y", "x"}));
  EXPECT_EQ(tags, (EnabledTags{{"x", true}, {"y", true}}));
  EXPECT_FALSE(assign_enabled_tags_from_json(tags, nlohmann::json(1)));
}

}  // namespace
}  // namespace vexa::metrics
