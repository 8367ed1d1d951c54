#include "metrics/tag_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "metrics/registry.h"

namespace vexa::metrics {
namespace {

class TagSetTest : public ::testing::Test {
 protected:
  Registry registry;
  TagSet root = registry.root_tag_set();
};

// The same pairs give the same set whatever the order they were added in.
TEST_F(TagSetTest, InternsRegardlessOfOrder) {
  const TagSet forward = root.with("a", "1").with("b", "2").with("c", "3");
  const TagSet backward = root.with("c", "3").with("b", "2").with("a", "1");
  const TagSet middle = root.with("b", "2").with("c", "3").with("a", "1");
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward, middle);
  EXPECT_EQ(forward.identity(), backward.identity());
  EXPECT_EQ(forward.size(), 3U);
  EXPECT_NE(forward, root.with("a", "1").with("b", "2"));
}

// Every permutation of a larger set lands on one node, and iteration is in ascending key order.
TEST_F(TagSetTest, AllPermutationsMeetAndIterateSorted) {
  std::vector<std::pair<std::string, std::string>> pairs{{"url", "/x"}, {"method", "GET"}, {"status", "200"},
                                                         {"name", "n"}, {"", "empty-key"}, {"\xff", "high"}};
  std::sort(pairs.begin(), pairs.end());
  std::optional<TagSet> first;
  do {
    TagSet tags = root;
    for (const auto& [key, value] : pairs) tags = tags.with(key, value);
    if (!first) first = tags;
    EXPECT_EQ(tags, *first);
  } while (std::next_permutation(pairs.begin(), pairs.end()));

  std::vector<std::string> keys;
  for (auto [key, value] : *first) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "method", "name", "status", "url", "\xff"}));
}

// Adding an existing pair returns the same set; a new value for a key replaces the old one.
TEST_F(TagSetTest, WithReplacesValues) {
  const TagSet tags = root.with("status", "200").with("method", "GET");
  EXPECT_EQ(tags.with("status", "200"), tags);
  EXPECT_EQ(tags.with("method", "GET"), tags);
  const TagSet replaced = tags.with("status", "404");
  EXPECT_EQ(replaced.get("status"), "404");
  EXPECT_EQ(replaced.size(), 2U);
  EXPECT_EQ(replaced, root.with("method", "GET").with("status", "404"));
  EXPECT_EQ(replaced.with("status", "200"), tags);
}

// Deleting a key gives the set without it, and the same set when the key is absent.
TEST_F(TagSetTest, WithoutRemovesKeys) {
  const TagSet tags = root.with("a", "1").with("b", "2").with("c", "3");
  EXPECT_EQ(tags.without("b"), root.with("c", "3").with("a", "1"));
  EXPECT_EQ(tags.without("a"), root.with("b", "2").with("c", "3"));
  EXPECT_EQ(tags.without("c"), root.with("a", "1").with("b", "2"));
  EXPECT_EQ(tags.without("zz"), tags);
  EXPECT_EQ(tags.without("0"), tags);
  EXPECT_EQ(tags.without("bb"), tags);
  EXPECT_EQ(root.without("a"), root);
  EXPECT_TRUE(tags.without("a").without("b").without("c").is_empty());
}

// Lookups find present keys only, including keys between and beyond the stored ones.
TEST_F(TagSetTest, GetFindsValues) {
  const TagSet tags = root.with("b", "2").with("d", "4");
  EXPECT_EQ(tags.get("b"), "2");
  EXPECT_EQ(tags.get("d"), "4");
  EXPECT_FALSE(tags.get("a"));
  EXPECT_FALSE(tags.get("c"));
  EXPECT_FALSE(tags.get("e"));
  EXPECT_FALSE(root.get(""));
  EXPECT_TRUE(root.is_empty());
  EXPECT_FALSE(tags.is_empty());
}

// Containment compares pairs, values included.
TEST_F(TagSetTest, Contains) {
  const TagSet tags = root.with("a", "1").with("b", "2").with("c", "3");
  EXPECT_TRUE(tags.contains(root));
  EXPECT_TRUE(tags.contains(tags));
  EXPECT_TRUE(tags.contains(root.with("b", "2")));
  EXPECT_TRUE(tags.contains(root.with("c", "3").with("a", "1")));
  EXPECT_FALSE(tags.contains(root.with("b", "3")));
  EXPECT_FALSE(tags.contains(root.with("bb", "2")));
  EXPECT_FALSE(tags.contains(root.with("d", "4")));
  EXPECT_FALSE(root.with("b", "2").contains(tags));
  EXPECT_TRUE(root.contains(root));
}

// Maps convert both ways, and JSON lists pairs by key without escaping HTML characters.
TEST_F(TagSetTest, MapsAndJson) {
  const TagSet tags = root.with("b", "2").with("a", "<1>");
  EXPECT_EQ(tags.to_map(), (std::map<std::string, std::string>{{"a", "<1>"}, {"b", "2"}}));
  EXPECT_EQ(root.with_tags_from_map({{"b", "2"}, {"a", "<1>"}}), tags);
  EXPECT_EQ(tags.to_json().dump(), R"({"a":"<1>","b":"2"})");
  EXPECT_EQ(root.to_json().dump(), "{}");
  EXPECT_EQ(TagSet::from_json(nlohmann::json::object()).error().message(),
            "metrics.TagSet cannot be directly unmarshalled from JSON");
}

// Using a handle that refers to no set is a programming error, not a crash.
TEST_F(TagSetTest, EmptyHandleThrows) {
  TagSet none;
  EXPECT_FALSE(none.is_valid());
  EXPECT_THROW(none.with("a", "b"), std::logic_error);
}

// Tags of different registries never meet.
TEST_F(TagSetTest, RegistriesAreSeparate) {
  Registry other;
  EXPECT_NE(other.root_tag_set().with("a", "1"), root.with("a", "1"));
}

// Many threads adding the same pairs in different orders all get one node per set.
TEST_F(TagSetTest, ConcurrentAddersAgree) {
  constexpr int k_threads = 8;
  constexpr int k_values = 200;
  std::vector<std::vector<TagSet>> results(k_threads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < k_threads; ++thread) {
    threads.emplace_back([&, thread] {
      std::mt19937 random(static_cast<unsigned>(thread));
      for (int value = 0; value < k_values; ++value) {
        std::vector<std::pair<std::string, std::string>> pairs{
            {"url", "/p" + std::to_string(value)}, {"method", "GET"}, {"status", std::to_string(value % 5)}};
        std::shuffle(pairs.begin(), pairs.end(), random);
        TagSet tags = root;
        for (const auto& [key, tag_value] : pairs) tags = tags.with(key, tag_value);
        results[thread].push_back(tags);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int thread = 1; thread < k_threads; ++thread) EXPECT_EQ(results[thread], results[0]);
  EXPECT_EQ(results[0][7].get("url"), "/p7");
  EXPECT_EQ(results[0][7].get("status"), "2");
}

}  // namespace
}  // namespace vexa::metrics
