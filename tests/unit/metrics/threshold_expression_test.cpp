/*
 * Feeds tables of texts to parse_threshold_expression. The first table checks the fields a good
 * text is split into, the second the exact error text of a bad one, and the third passes a
 * computed value to holds() on the parsed result. Rows share no state, so one can be added or
 * removed on its own. An ASSERT that fails inside a loop ends that test and leaves its later rows
 * unchecked.
 */
#include "metrics/threshold_expression.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::metrics {
namespace {

// Valid forms: operator precedence, spacing, signs, a bare "p" and the value name each reads.
TEST(ThresholdExpressionTest, ParsesValidForms) {
  const struct {
    const char* text;
    const char* method;
    bool has_percentile;
    // Compared even when has_percentile is false, so value() has to give 0 for an absent
    // percentile. The row "p<5" carries no percentile, yet its key is "p(0)".
    double percentile;
    // An operator that starts with a shorter one needs the longest match: reading "value===5" as
    // == would leave "=5" as the bound, and reading "count>=10" as > would leave "=10".
    ThresholdOperator op;
    double value;
    // Follows the parsed number, not the spelling: "p(99.90)<1" and "p(99.9) < 300" share the key
    // "p(99.9)".
    const char* sink_key;
  } cases[] = {
      {"count>=10", "count", false, 0, ThresholdOperator::greater_or_equal, 10, "count"},
      {"value===5", "value", false, 0, ThresholdOperator::strictly_equal, 5, "value"},
      {"value==5", "value", false, 0, ThresholdOperator::equal, 5, "value"},
      {"rate!=0.5", "rate", false, 0, ThresholdOperator::not_equal, 0.5, "rate"},
      {"p(99.9) < 300", "p", true, 99.9, ThresholdOperator::less, 300, "p(99.9)"},
      {"p(99.90)<1", "p", true, 99.9, ThresholdOperator::less, 1, "p(99.9)"},
      {"p(95)<=200", "p", true, 95, ThresholdOperator::less_or_equal, 200, "p(95)"},
      {"p<5", "p", false, 0, ThresholdOperator::less, 5, "p(0)"},
      {"  med <= -2 ", "med", false, 0, ThresholdOperator::less_or_equal, -2, "med"},
      {"max>+3", "max", false, 0, ThresholdOperator::greater, 3, "max"},
      {"avg < 1e3", "avg", false, 0, ThresholdOperator::less, 1000, "avg"},
      {"min>0.001", "min", false, 0, ThresholdOperator::greater, 0.001, "min"},
  };
  for (const auto& expected : cases) {
    auto parsed = parse_threshold_expression(expected.text);
    // The streamed operands are evaluated only when the assertion fails, so error() is not read on
    // a successful parse.
    ASSERT_TRUE(parsed) << expected.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->aggregation_method, expected.method) << expected.text;
    EXPECT_EQ(parsed->aggregation_value.valid(), expected.has_percentile) << expected.text;
    EXPECT_DOUBLE_EQ(parsed->aggregation_value.value(), expected.percentile) << expected.text;
    EXPECT_EQ(parsed->op, expected.op) << expected.text;
    EXPECT_DOUBLE_EQ(parsed->value, expected.value) << expected.text;
    EXPECT_EQ(parsed->sink_key(), expected.sink_key) << expected.text;
  }
}

// Every failure names the whole expression and the side that is wrong.
TEST(ThresholdExpressionTest, RefusesMalformedExpressions) {
  const struct {
    const char* text;
    // Compared whole, so a change of wording in the parser has to be repeated here. The rows fail
    // at different stages: "avg=5" has no operator, "p95<200" splits at < but has no valid method,
    // and "avg<1e999" is well formed yet too large for a double, hence "out of range" instead of
    // "invalid syntax".
    const char* message;
  } cases[] = {
      {"avg", R"(failed parsing threshold expression "avg"; reason: malformed threshold expression)"},
      {"avg=5", R"(failed parsing threshold expression "avg=5"; reason: malformed threshold expression)"},
      {"p95<200",
       R"(failed parsing threshold expression's "p95<200" left hand side; reason: failed parsing method from expression)"},
      {"<5",
       R"(failed parsing threshold expression's "<5" left hand side; reason: failed parsing method from expression)"},
      {"AVG<5",
       R"(failed parsing threshold expression's "AVG<5" left hand side; reason: failed parsing method from expression)"},
      {"p(abc)<5",
       R"(failed parsing threshold expression's "p(abc)<5" left hand side; reason: malformed percentile value; )"
       R"(reason: parsing "abc": invalid syntax)"},
      {"p()<5", R"(failed parsing threshold expression's "p()<5" left hand side; reason: malformed percentile value; )"
                R"(reason: parsing "": invalid syntax)"},
      {"avg<abc",
       R"(failed parsing threshold expresion's "avg<abc" right hand side; reason: parsing "abc": invalid syntax)"},
      {"avg<", R"(failed parsing threshold expresion's "avg<" right hand side; reason: parsing "": invalid syntax)"},
      {"avg<5ms",
       R"(failed parsing threshold expresion's "avg<5ms" right hand side; reason: parsing "5ms": invalid syntax)"},
      {"avg<+-5",
       R"(failed parsing threshold expresion's "avg<+-5" right hand side; reason: parsing "+-5": invalid syntax)"},
      {"avg<1e999",
       R"(failed parsing threshold expresion's "avg<1e999" right hand side; reason: parsing "1e999": value out of range)"},
  };
  for (const auto& bad : cases) {
    auto parsed = parse_threshold_expression(bad.text);
    ASSERT_FALSE(parsed) << bad.text;
    EXPECT_EQ(parsed.error().message(), bad.message);
  }
}

// Each operator compares the computed value with the bound as written.
TEST(ThresholdExpressionTest, OperatorsCompare) {
  const struct {
    const char* text;
    // Stands left of the operator, with the bound on the right. Values equal to the bound separate
    // strict from inclusive operators: 5 fails "avg<5" but passes "avg<=5".
    double computed;
    bool holds;
  } cases[] = {
      {"avg<5", 4, true},  {"avg<5", 5, false},     {"avg<=5", 5, true},  {"avg<=5", 5.1, false},
      {"avg>5", 5, false}, {"avg>5", 6, true},      {"avg>=5", 5, true},  {"avg>=5", 4.9, false},
      {"avg==5", 5, true}, {"avg===5", 5.5, false}, {"avg!=5", 5, false}, {"avg!=5", 3, true},
  };
  for (const auto& check : cases) {
    auto parsed = parse_threshold_expression(check.text);
    ASSERT_TRUE(parsed) << check.text;
    EXPECT_EQ(parsed->holds(check.computed), check.holds) << check.text << " with " << check.computed;
  }
}

}  // namespace
}  // namespace vexa::metrics
