/*
 * Checks how a metric is split into submetrics by tag criteria, and how threshold keys such as
 * name{tag:value} are parsed. The submetric tests start from the built-in metrics of a new
 * registry and look at the links, tags and identity of what add_submetric returns. The parser
 * tests need no registry. The two readers differ in strictness: add_submetric tolerates empty
 * pieces and bare keys, which parse_metric_name refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/builtin_metrics.h"
#include "metrics/metric_name.h"
#include "metrics/registry.h"

namespace vexa::metrics {
namespace {

// GoogleTest builds a new fixture for each test, so submetrics made in one test cannot show up in
// another.
class SubmetricTest : public ::testing::Test {
 protected:
  // Must stay declared first: members are initialised in declaration order, and the two below use
  // the registry.
  Registry registry;
  BuiltinMetrics builtin = register_builtin_metrics(registry);
  TagSet root = registry.root_tag_set();
};

// A submetric gets its name, suffix, tags and its own metric of the parent's kind, outside the registry.
TEST_F(SubmetricTest, MakesLinkedSubmetric) {
  auto submetric = builtin.http_req_duration->add_submetric("  status:200, method:GET ");
  ASSERT_TRUE(submetric);
  const Submetric& made = **submetric;
  // Only the outer blanks are trimmed; the one after the comma stays in both name and suffix.
  EXPECT_EQ(made.name, "http_req_duration{status:200, method:GET}");
  EXPECT_EQ(made.suffix, "status:200, method:GET");
  EXPECT_EQ(made.tags, root.with("method", "GET").with("status", "200"));
  EXPECT_EQ(made.parent, builtin.http_req_duration);
  ASSERT_NE(made.metric, nullptr);
  EXPECT_EQ(made.metric->name(), made.name);
  EXPECT_EQ(made.metric->type(), MetricType::trend);
  EXPECT_EQ(made.metric->contains(), ValueType::time);
  // The submetric's metric points back to it, while the parent, being no submetric itself, has
  // null here.
  EXPECT_EQ(made.metric->sub(), &made);
  EXPECT_EQ(builtin.http_req_duration->sub(), nullptr);
  EXPECT_NE(&made.metric->sink(), &builtin.http_req_duration->sink());
  EXPECT_EQ(registry.get(made.name), nullptr);
  EXPECT_EQ(made.to_json().dump(),
            R"({"name":"http_req_duration{status:200, method:GET}","suffix":"status:200, method:GET",)"
            R"("tags":{"method":"GET","status":"200"}})");
}

// The same pairs in any order, spacing or quoting give the one submetric already made.
TEST_F(SubmetricTest, SamePairsGiveSameSubmetric) {
  Metric* metric = builtin.http_reqs;
  Submetric* first = metric->add_submetric("status:200,method:GET").value();
  EXPECT_EQ(metric->add_submetric("status:200,method:GET").value(), first);
  EXPECT_EQ(metric->add_submetric("method:GET, status:200").value(), first);
  // Both quote styles, blanks around the colon and empty pieces between commas are all dropped
  // before the pairs are compared.
  EXPECT_EQ(metric->add_submetric(R"( "method" : 'GET' ,, status:"200",)").value(), first);
  EXPECT_EQ(metric->submetrics().size(), 1U);
  // A subset of the pairs is a different tag set, so it gets its own submetric.
  Submetric* second = metric->add_submetric("status:200").value();
  EXPECT_NE(second, first);
  EXPECT_EQ(metric->submetrics().size(), 2U);
}

// Later duplicate keys win, and a key without ":" gets the empty value.
TEST_F(SubmetricTest, CriteriaDetails) {
  Submetric* duplicate = builtin.checks->add_submetric("a:1,a:2").value();
  EXPECT_EQ(duplicate->tags, root.with("a", "2"));
  Submetric* bare = builtin.checks->add_submetric("flag").value();
  EXPECT_EQ(bare->tags, root.with("flag", ""));
  // Only the first colon separates key from value, so the URL keeps its own colons.
  Submetric* colon_in_value = builtin.checks->add_submetric("url:http://x:80/").value();
  EXPECT_EQ(colon_in_value->tags.get("url"), "http://x:80/");
}

// Empty or blank criteria are refused with the parent's name.
TEST_F(SubmetricTest, EmptyCriteriaFail) {
  for (const char* criteria : {"", "   \t"}) {
    auto submetric = builtin.checks->add_submetric(criteria);
    ASSERT_FALSE(submetric);
    EXPECT_EQ(submetric.error().message(), "submetric criteria for metric 'checks' cannot be empty");
  }
}

// Threshold keys split into the name and trimmed tag expressions.
TEST(ParseMetricNameTest, SplitsNameAndTags) {
  auto plain = parse_metric_name("http_req_duration");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "http_req_duration");
  EXPECT_TRUE(plain->tag_expressions.empty());

  // Pieces are split at commas and trimmed, and the colons inside the URL do no harm.
  auto tagged = parse_metric_name("http_req_duration{ status:200 ,method:GET,url:http://a:1/}");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->name, "http_req_duration");
  EXPECT_EQ(tagged->tag_expressions, (std::vector<std::string>{"status:200", "method:GET", "url:http://a:1/"}));
}

// Every malformed key is refused with its message.
TEST(ParseMetricNameTest, RefusesMalformedKeys) {
  // The first four keys break the brace rules: unequal counts, wrong order, or text after the
  // closing brace. The rest have proper braces but a piece without a key:value pair, and there the
  // message quotes that piece instead of the whole key.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a{b:c", R"(parsing metric name failed, metric "a{b:c" has unmatched opening/close curly brace)"},
      {"ab:c}", R"(parsing metric name failed, metric "ab:c}" has unmatched opening/close curly brace)"},
      {"a}b{", R"(parsing metric name failed, metric "a}b{" closing curly brace appears before opening one)"},
      {"a{b:c}d", R"(parsing metric name failed, metric "a{b:c}d" lacks a closing curly brace in its last position)"},
      {"a{b}", R"(parsing metric name failed, metric "b" tag expression is malformed)"},
      {"a{b:}", R"(parsing metric name failed, metric "b:" tag expression is malformed)"},
      {"a{}", R"(parsing metric name failed, metric "" tag expression is malformed)"},
      {"a{x:1,,y:2}", R"(parsing metric name failed, metric "" tag expression is malformed)"},
  };
  for (const auto& bad : cases) {
    auto parsed = parse_metric_name(bad.text);
    // Stops the test here if a key is accepted, since there would be no error to read below.
    ASSERT_FALSE(parsed) << bad.text;
    EXPECT_EQ(parsed.error().message(), bad.message);
  }
}

}  // namespace
}  // namespace vexa::metrics
