/*
 * Tests gumbo nodes against a compiled selector list and collects those that match. The select
 * functions walk the nodes under a scope and matches() takes a single element; both look up the
 * page's quirks mode once per call and leave the test to a Matcher. That reads a selector from its
 * last compound, which has to fit the element itself, back to the first, following the combinators
 * to parents and earlier siblings. Functional pseudo-classes recurse into their own lists, and
 * :has() searches forward from the element and ties its candidates back to it.
 */
#include "js/modules/html/selector_matcher.h"

#include <strings.h>

#include <algorithm>
#include <string_view>

#include "js/modules/html/html_node.h"

namespace vexa::js::modules::html {

namespace {

// Whether class and id names compare in any case: pages in quirks mode do.
struct MatchContext {
  bool quirks = false;
};

// Quirks mode is a property of the document node, so this climbs from the given node to the top of
// its tree. A null node, or a tree whose top is not a document, gets exact comparison.
MatchContext context_of(const GumboNode* node) {
  const GumboNode* top = node;
  while (top != nullptr && top->parent != nullptr) top = top->parent;
  MatchContext context;
  // The node type is checked first because gumbo keeps v.document and v.element in one union.
  // Limited quirks mode does not count.
  context.quirks = top != nullptr && top->type == GUMBO_NODE_DOCUMENT &&
                   top->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
  return context;
}

bool is_blank(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f';
}

bool same_text(std::string_view left, std::string_view right, bool ignore_case) {
  if (left.size() != right.size()) return false;
  if (!ignore_case) return left == right;
  return strncasecmp(left.data(), right.data(), left.size()) == 0;
}

bool starts_with(std::string_view text, std::string_view prefix, bool ignore_case) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix, ignore_case);
}

// Without the size check the subtraction would wrap around for a suffix longer than the text, and
// substr() would throw.
bool ends_with(std::string_view text, std::string_view suffix, bool ignore_case) {
  return text.size() >= suffix.size() && same_text(text.substr(text.size() - suffix.size()), suffix, ignore_case);
}

// Tries each start position in turn. An empty part is found at position 0, even in an empty text,
// so attribute_matches() has to refuse empty values itself.
bool contains(std::string_view text, std::string_view part, bool ignore_case) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
    if (same_text(text.substr(at, part.size()), part, ignore_case)) return true;
  return false;
}

// Whether the blank-separated words of `list` include `word`.
bool has_word(std::string_view list, std::string_view word, bool ignore_case) {
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_blank(list[at])) ++at;
    const std::size_t start = at;
    while (at < list.size() && !is_blank(list[at])) ++at;
    if (at > start && same_text(list.substr(start, at - start), word, ignore_case)) return true;
  }
  return false;
}

// The attributes whose values HTML compares in any case in selectors.
bool value_ignores_case(std::string_view name) {
  static constexpr std::string_view k_names[] = {
      "accept",     "accept-charset", "align",     "alink",    "axis",     "bgcolor", "charset",
      "checked",    "clear",          "codetype",  "color",    "compact",  "declare", "defer",
      "dir",        "direction",      "disabled",  "enctype",  "face",     "frame",   "hreflang",
      "http-equiv", "lang",           "language",  "link",     "media",    "method",  "multiple",
      "nohref",     "noresize",       "noshade",   "nowrap",   "readonly", "rel",     "rev",
      "rules",      "scope",          "scrolling", "selected", "shape",    "target",  "text",
      "type",       "valign",         "valuetype", "vlink",
  };
  return std::find(std::begin(k_names), std::end(k_names), name) != std::end(k_names);
}

bool attribute_matches(const GumboNode* element, const AttributeTest& test) {
  auto value = attribute(element, test.name);
  if (!value) return false;
  bool ignore_case = test.case_rule == CaseRule::ignore_case;
  if (test.case_rule == CaseRule::by_attribute) {
    // Without a flag, [type=TEXT] matches type="text" on an HTML element, but [id=TEXT] does not
    // match id="text". Elements of other namespaces compare exactly.
    ignore_case = element->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && value_ignores_case(test.name);
  }
  const std::string_view wanted = test.value;
  switch (test.op) {
    case AttributeOperator::exists: return true;
    case AttributeOperator::equals: return same_text(*value, wanted, ignore_case);
    case AttributeOperator::includes:
      if (wanted.empty() || std::any_of(wanted.begin(), wanted.end(), is_blank)) return false;
      return has_word(*value, wanted, ignore_case);
    case AttributeOperator::dash_match:
      // For "en" this takes "en" and "en-US" but not "english". The size check must come before
      // the index, as a value no longer than the wanted text has no character there.
      return same_text(*value, wanted, ignore_case) ||
             (value->size() > wanted.size() && starts_with(*value, wanted, ignore_case) &&
              (*value)[wanted.size()] == '-');
    // An empty text is a prefix, suffix and part of every string; without the check, [name^=""]
    // would match wherever the attribute exists.
    case AttributeOperator::prefix: return !wanted.empty() && starts_with(*value, wanted, ignore_case);
    case AttributeOperator::suffix: return !wanted.empty() && ends_with(*value, wanted, ignore_case);
    case AttributeOperator::substring: return !wanted.empty() && contains(*value, wanted, ignore_case);
  }
  return false;
}

// The namespace is checked as well because gumbo gives an SVG element such as a or title the same
// tag value as the HTML one.
bool is_html(const GumboNode* element, GumboTag tag) {
  return element->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && element->v.element.tag == tag;
}

// gumbo gives unfamiliar names one shared tag, GUMBO_TAG_UNKNOWN, so x-one and x-two are told
// apart by name.
bool same_type(const GumboNode* left, const GumboNode* right) {
  if (left->v.element.tag_namespace != right->v.element.tag_namespace) return false;
  if (left->v.element.tag != right->v.element.tag) return false;
  return left->v.element.tag != GUMBO_TAG_UNKNOWN || tag_name(left) == tag_name(right);
}

// The namespace is left out here, so the selector "a" also takes an SVG a element.
bool type_matches(const GumboNode* element, const CompoundSelector& compound) {
  if (compound.type_name.empty()) return true;
  if (compound.type_tag != GUMBO_TAG_UNKNOWN) return element->v.element.tag == compound.type_tag;
  if (element->v.element.tag != GUMBO_TAG_UNKNOWN) return false;
  std::string name = tag_name(element);
  return same_text(name, compound.type_name, true);
}

bool is_checkable_input(const GumboNode* element) {
  if (!is_html(element, GUMBO_TAG_INPUT)) return false;
  auto type = attribute(element, "type");
  return type && (same_text(*type, "checkbox", true) || same_text(*type, "radio", true));
}

// Buttons, inputs, selects, textareas, option groups, options and field sets.
bool can_be_disabled(const GumboNode* element) {
  if (element->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (element->v.element.tag) {
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_FIELDSET: return true;
    default: return false;
  }
}

// Disabled by its own attribute, an option by its disabled group or select (as browsers have
// it), a control by a disabled field set it is in (outside that set's first legend).
bool is_disabled(const GumboNode* element) {
  if (has_attribute(element, "disabled")) return true;
  if (is_html(element, GUMBO_TAG_OPTION)) {
    // An option asks its group first, then the select around it. The recursive call brings in the
    // select's field sets: an option in an enabled group is still disabled when its select sits in
    // a disabled field set.
    const GumboNode* parent = parent_element(element);
    if (parent != nullptr && is_html(parent, GUMBO_TAG_OPTGROUP)) {
      if (has_attribute(parent, "disabled")) return true;
      parent = parent_element(parent);
    }
    return parent != nullptr && is_html(parent, GUMBO_TAG_SELECT) && is_disabled(parent);
  }
  if (is_html(element, GUMBO_TAG_OPTGROUP)) return false;
  // child trails one step behind up, so it is the child of up on the path to the element; that is
  // what has to be compared with the legend.
  const GumboNode* child = element;
  for (const GumboNode* up = parent_element(element); up != nullptr; child = up, up = parent_element(up)) {
    if (!is_html(up, GUMBO_TAG_FIELDSET) || !has_attribute(up, "disabled")) continue;
    const GumboNode* first_legend = nullptr;
    for (const GumboNode* candidate : child_nodes(up)) {
      if (is_element(candidate) && is_html(candidate, GUMBO_TAG_LEGEND)) {
        first_legend = candidate;
        break;
      }
    }
    // A field set without a legend leaves first_legend null, which child never is, so its contents
    // are disabled. Being in the first legend exempts from this set alone: the loop goes on to
    // outer ones.
    if (child != first_legend) return true;
  }
  return false;
}

bool is_form_input(const GumboNode* element) {
  return is_html(element, GUMBO_TAG_INPUT) || is_html(element, GUMBO_TAG_SELECT) ||
         is_html(element, GUMBO_TAG_TEXTAREA);
}

// Counts from 1, adding the element siblings before it, or after it with from_end. In p, span, p
// the last p is at 3 among all siblings, at 2 among its type and at 1 from the end.
std::int64_t position_among_siblings(const GumboNode* element, bool same_type_only, bool from_end) {
  std::int64_t position = 1;
  for (const GumboNode* sibling = from_end ? next_element_sibling(element) : previous_element_sibling(element);
       sibling != nullptr; sibling = from_end ? next_element_sibling(sibling) : previous_element_sibling(sibling)) {
    if (!same_type_only || same_type(sibling, element)) ++position;
  }
  return position;
}

// The third result keeps nested ancestor searches from repeating. For "ul li a" on a link inside
// several li but no ul, the climb from the nearest li already reaches the top; the outer li have a
// subset of the same ancestors, so trying them is pointless.
enum class Outcome {
  matched,
  not_matched,
  // No ancestor can satisfy the rest: outer descendant searches stop climbing.
  not_matched_anywhere,
};

class Matcher {
 public:
  explicit Matcher(MatchContext context) : m_context(context) {}

  // One matching selector is enough. A selector must have at least one compound, or size() - 1
  // would wrap; the parser refuses empty ones. The anchor matters just to selectors with a leading
  // combinator.
  bool list_matches(const GumboNode* element, const SelectorList& list, const GumboNode* anchor = nullptr) {
    for (const ComplexSelector& selector : list.selectors) {
      if (match_at(element, selector, selector.compounds.size() - 1, anchor) == Outcome::matched) return true;
    }
    return false;
  }

 private:
  Outcome match_at(const GumboNode* element, const ComplexSelector& selector, std::size_t index,
                   const GumboNode* anchor) {
    if (!compound_matches(element, selector.compounds[index])) return Outcome::not_matched;
    // At the leftmost compound a normal selector is done, while a :has() argument still has to
    // stand in the right relation to the anchor.
    if (index == 0) {
      if (!selector.leading) return Outcome::matched;
      return related_to_anchor(element, anchor, *selector.leading) ? Outcome::matched : Outcome::not_matched;
    }
    switch (selector.combinators[index - 1]) {
      case Combinator::child: {
        const GumboNode* parent = parent_element(element);
        if (parent == nullptr) return Outcome::not_matched_anywhere;
        const Outcome outcome = match_at(parent, selector, index - 1, anchor);
        return outcome == Outcome::not_matched_anywhere ? outcome : outcome;
      }
      case Combinator::descendant:
        for (const GumboNode* up = parent_element(element); up != nullptr; up = parent_element(up)) {
          const Outcome outcome = match_at(up, selector, index - 1, anchor);
          if (outcome != Outcome::not_matched) return outcome;
        }
        return Outcome::not_matched_anywhere;
      case Combinator::next_sibling: {
        const GumboNode* previous = previous_element_sibling(element);
        // Not "anywhere": an ancestor further up may well have an earlier sibling, as in "h2 + div
        // p" where the inner div is a first child.
        if (previous == nullptr) return Outcome::not_matched;
        return match_at(previous, selector, index - 1, anchor);
      }
      case Combinator::subsequent_sibling:
        for (const GumboNode* previous = previous_element_sibling(element); previous != nullptr;
             previous = previous_element_sibling(previous)) {
          const Outcome outcome = match_at(previous, selector, index - 1, anchor);
          if (outcome != Outcome::not_matched) return outcome;
        }
        return Outcome::not_matched;
    }
    return Outcome::not_matched;
  }

  static bool related_to_anchor(const GumboNode* element, const GumboNode* anchor, Combinator leading) {
    switch (leading) {
      case Combinator::descendant: return is_ancestor(anchor, element);
      case Combinator::child: return element->parent == anchor;
      case Combinator::next_sibling: return previous_element_sibling(element) == anchor;
      case Combinator::subsequent_sibling:
        for (const GumboNode* previous = previous_element_sibling(element); previous != nullptr;
             previous = previous_element_sibling(previous)) {
          if (previous == anchor) return true;
        }
        return false;
    }
    return false;
  }

  bool compound_matches(const GumboNode* element, const CompoundSelector& compound) {
    // This comes first because the tests below read v.element, which other node types do not have.
    if (!is_element(element)) return false;
    if (!type_matches(element, compound)) return false;
    for (const std::string& id : compound.ids) {
      auto value = attribute(element, "id");
      // An element has one id attribute, so "#a#b" matches nothing, while ".a.b" asks for two
      // words in one class attribute.
      if (!value || !same_text(*value, id, m_context.quirks)) return false;
    }
    if (!compound.classes.empty()) {
      auto value = attribute(element, "class");
      if (!value) return false;
      for (const std::string& name : compound.classes)
        if (!has_word(*value, name, m_context.quirks)) return false;
    }
    for (const AttributeTest& test : compound.attributes)
      if (!attribute_matches(element, test)) return false;
    for (const PseudoClassTest& test : compound.pseudo_classes)
      if (!pseudo_class_matches(element, test)) return false;
    return true;
  }

  // Candidates are tried as the right end of the argument selector, with the element as anchor for
  // its left end. So in "div:has(ul li)" the ul has to lie in the div too.
  bool has_match(const GumboNode* element, const SelectorList& list) {
    for (const ComplexSelector& selector : list.selectors) {
      const bool among_siblings =
          selector.leading == Combinator::next_sibling || selector.leading == Combinator::subsequent_sibling;
      // Candidates: the descendants, or the later siblings and everything under them.
      const GumboNode* scope = among_siblings ? element->parent : element;
      // For sibling relations the candidate may lie beneath a later sibling. In "h2:has(+ p a)"
      // the a is inside the p, and it is the p that has to follow the h2 directly; hence the walk
      // within the parent.
      const GumboNode* start = among_siblings ? next_sibling(element) : next_in_walk(element, element);
      if (among_siblings && start == nullptr) continue;
      for (const GumboNode* candidate = start; candidate != nullptr; candidate = next_in_walk(candidate, scope)) {
        if (candidate == element) continue;
        if (!is_element(candidate)) continue;
        if (match_at(candidate, selector, selector.compounds.size() - 1, element) == Outcome::matched) return true;
      }
    }
    return false;
  }

  bool pseudo_class_matches(const GumboNode* element, const PseudoClassTest& test) {
    switch (test.kind) {
      case PseudoClass::root: return element->parent != nullptr && element->parent->type == GUMBO_NODE_DOCUMENT;
      // Text of blanks alone makes an element not empty; a comment does not.
      case PseudoClass::empty:
        for (const GumboNode* child : child_nodes(element))
          if (child->type != GUMBO_NODE_COMMENT) return false;
        return true;
      case PseudoClass::first_child: return previous_element_sibling(element) == nullptr;
      case PseudoClass::last_child: return next_element_sibling(element) == nullptr;
      case PseudoClass::only_child:
        return previous_element_sibling(element) == nullptr && next_element_sibling(element) == nullptr;
      case PseudoClass::first_of_type: return position_among_siblings(element, true, false) == 1;
      case PseudoClass::last_of_type: return position_among_siblings(element, true, true) == 1;
      case PseudoClass::only_of_type:
        return position_among_siblings(element, true, false) == 1 && position_among_siblings(element, true, true) == 1;
      case PseudoClass::nth_child: return test.nth.matches(position_among_siblings(element, false, false));
      case PseudoClass::nth_last_child: return test.nth.matches(position_among_siblings(element, false, true));
      case PseudoClass::nth_of_type: return test.nth.matches(position_among_siblings(element, true, false));
      case PseudoClass::nth_last_of_type: return test.nth.matches(position_among_siblings(element, true, true));
      // The nested list is matched like a top-level one, without an anchor, so ":not(nav a)" looks
      // at ancestors wherever they are. The parser sets arguments for the three kinds that
      // dereference it.
      case PseudoClass::not_matching: return !list_matches(element, *test.arguments);
      case PseudoClass::matches_any: return list_matches(element, *test.arguments);
      case PseudoClass::has: return has_match(element, *test.arguments);
      case PseudoClass::checked:
        // Read from the markup: an option that a browser would preselect without a selected
        // attribute does not count.
        return (is_checkable_input(element) && has_attribute(element, "checked")) ||
               (is_html(element, GUMBO_TAG_OPTION) && has_attribute(element, "selected"));
      case PseudoClass::disabled: return can_be_disabled(element) && is_disabled(element);
      case PseudoClass::enabled: return can_be_disabled(element) && !is_disabled(element);
      case PseudoClass::required: return is_form_input(element) && has_attribute(element, "required");
      case PseudoClass::optional: return is_form_input(element) && !has_attribute(element, "required");
      case PseudoClass::link:
        return (is_html(element, GUMBO_TAG_A) || is_html(element, GUMBO_TAG_AREA)) && has_attribute(element, "href");
    }
    return false;
  }

  MatchContext m_context;
};

}  // namespace

bool matches(const GumboNode* element, const SelectorList& list) {
  if (!is_element(element)) return false;
  return Matcher(context_of(element)).list_matches(element, list);
}

// scope bounds the walk but not the matching: with the selector "body p", the body may lie above
// scope.
std::vector<const GumboNode*> select_descendants(const GumboNode* scope, const SelectorList& list) {
  std::vector<const GumboNode*> found;
  Matcher matcher(context_of(scope));
  for (const GumboNode* node = next_in_walk(scope, scope); node != nullptr; node = next_in_walk(node, scope)) {
    if (is_element(node) && matcher.list_matches(node, list)) found.push_back(node);
  }
  return found;
}

const GumboNode* select_first_descendant(const GumboNode* scope, const SelectorList& list) {
  Matcher matcher(context_of(scope));
  for (const GumboNode* node = next_in_walk(scope, scope); node != nullptr; node = next_in_walk(node, scope)) {
    if (is_element(node) && matcher.list_matches(node, list)) return node;
  }
  return nullptr;
}

}  // namespace vexa::js::modules::html
