#include <gtest/gtest.h>

#include <string>

#include "base/secret_values.h"
#include "metrics/registry.h"
#include "metrics/tags_and_meta.h"

namespace vexa::secrets {
namespace {

// Once a secret was read, tags and metadata hold the redaction text in its place, and a set made
// with the secret is the very set made with the redaction text. A secret that is part of the
// redaction text itself is replaced once, not endlessly.
TEST(SampleRedaction, TagsAndMetadataNeverHoldASecret) {
  metrics::Registry registry;
  const metrics::TagSet before = registry.root_tag_set().with("token", "tag-secret-5f1c");
  EXPECT_EQ(before.get("token"), "tag-secret-5f1c");

  base::process_secret_values().add("tag-secret-5f1c");
  base::process_secret_values().add("ECRET_REDA");
  const metrics::TagSet tags = registry.root_tag_set().with("url", "https://h/?t=tag-secret-5f1c").with("z", "1");
  EXPECT_EQ(tags.get("url"), "https://h/?t=***SECRET_REDACTED***");
  EXPECT_EQ(tags, registry.root_tag_set().with("z", "1").with("url", "https://h/?t=***SECRET_REDACTED***"));
  EXPECT_EQ(registry.root_tag_set().with_tags_from_map({{"name", "x tag-secret-5f1c"}}).get("name"),
            "x ***SECRET_REDACTED***");
  EXPECT_EQ(registry.root_tag_set().with("k", "ECRET_REDA").get("k"), "***SECRET_REDACTED***");

  metrics::TagsAndMeta working{registry.root_tag_set(), nullptr};
  working.set_metadata("trace", "id tag-secret-5f1c");
  EXPECT_EQ(working.metadata->at("trace"), "id ***SECRET_REDACTED***");
}

}  // namespace
}  // namespace vexa::secrets
