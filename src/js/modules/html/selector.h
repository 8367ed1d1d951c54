#pragma once

#include <gumbo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::js::modules::html {

// A compiled CSS selector list: what selector_parser.h makes and selector_matcher.h matches.

enum class AttributeOperator : std::uint8_t {
  exists,      // [name]
  equals,      // [name=value]
  includes,    // [name~=value]: one of the blank-separated words
  dash_match,  // [name|=value]: the value, or the value followed by "-"
  prefix,      // [name^=value]
  suffix,      // [name$=value]
  substring,   // [name*=value]
};

enum class CaseRule : std::uint8_t {
  // As HTML says for the attribute: a fixed list of attributes compares values in any case.
  by_attribute,
  ignore_case,  // the "i" flag
  exact_case,   // the "s" flag
};

struct AttributeTest {
  std::string name;
  AttributeOperator op = AttributeOperator::exists;
  std::string value;
  CaseRule case_rule = CaseRule::by_attribute;
};

// an+b: matches the 1-based positions a*n+b for some n >= 0.
struct NthPattern {
  std::int64_t step = 0;
  std::int64_t offset = 0;
  bool matches(std::int64_t position) const;
};

enum class PseudoClass : std::uint8_t {
  root,
  empty,
  first_child,
  last_child,
  only_child,
  first_of_type,
  last_of_type,
  only_of_type,
  nth_child,
  nth_last_child,
  nth_of_type,
  nth_last_of_type,
  not_matching,  // :not(list)
  matches_any,   // :is(list) and :where(list)
  has,           // :has(relative list)
  checked,
  disabled,
  enabled,
  required,
  optional,
  link,  // :link and :any-link
};

struct SelectorList;

struct PseudoClassTest {
  PseudoClass kind = PseudoClass::root;
  NthPattern nth;
  std::shared_ptr<const SelectorList> arguments;
};

// One compound selector: a type (or none for the universal selector) and its conditions.
struct CompoundSelector {
  // Lower case; empty for "*" or no type.
  std::string type_name;
  // gumbo's tag for a known type name, GUMBO_TAG_UNKNOWN otherwise (compared by name then).
  GumboTag type_tag = GUMBO_TAG_UNKNOWN;
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
  std::vector<PseudoClassTest> pseudo_classes;
};

enum class Combinator : std::uint8_t {
  descendant,          // "a b"
  child,               // "a > b"
  next_sibling,        // "a + b"
  subsequent_sibling,  // "a ~ b"
};

// compounds[0] combinators[0] compounds[1] ... ; in a :has() argument, `leading` relates the first
// compound to the element being tested.
struct ComplexSelector {
  std::vector<CompoundSelector> compounds;
  std::vector<Combinator> combinators;
  std::optional<Combinator> leading;
};

struct SelectorList {
  std::vector<ComplexSelector> selectors;
};

}  // namespace vexa::js::modules::html
