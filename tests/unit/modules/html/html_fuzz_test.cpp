/*
 * Feeds random and extreme input through the HTML parser, the selector engine and the renderer.
 * One generator builds page text and the other builds selector text; both draw from the same
 * random engine, so adding or removing a draw changes everything generated after it. Selectors
 * that compile are run over the current document, and each node found is checked again with the
 * single-node matcher. The second test goes through a script to reach the same code on a VU's
 * stack.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "js/modules/html/html_document.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/html_render.h"
#include "js/modules/html/selector_matcher.h"
#include "js/modules/html/selector_parser.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js::modules::html {
namespace {

// Pieces that make selectors likely to parse, mixed with characters that make them fail.
const std::vector<std::string> k_selector_pieces = {
    "div",
    "p",
    "*",
    "a",
    "li",
    ".x",
    ".y",
    "#a",
    "#b",
    "[x]",
    "[x=1]",
    "[x~=a]",
    "[x|=b i]",
    "[x^='c']",
    "[x$=\"d\"]",
    "[x*=e s]",
    " ",
    " > ",
    " + ",
    " ~ ",
    ", ",
    ":first-child",
    ":last-child",
    ":only-child",
    ":nth-child(2n+1)",
    ":nth-last-child(-n+2)",
    ":nth-of-type(odd)",
    ":empty",
    ":root",
    ":not(",
    ":is(",
    ":where(",
    ":has(",
    ":has(> ",
    ")",
    "(",
    "[",
    "]",
    "'",
    "\"",
    "\\",
    "\\31 ",
    ":",
    "::",
    "|",
    "=",
    "@",
    "\n",
    ":checked",
    ":disabled",
    "\xC3\xA9",
    "-",
    "--x",
    "_",
    "0",
    "n",
    "+",
};

// The mix includes table parts, a void element, `template`, `svg` and a custom tag, which HTML
// parsing treats differently from plain containers.
const std::vector<std::string> k_tags = {"div", "p", "a",    "li",    "ul",     "span",   "table", "tr",       "td",
                                         "b",   "i", "form", "input", "select", "option", "svg",   "template", "x-y"};

std::string random_selector(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, k_selector_pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  std::string selector;
  // Pieces are joined without separators, so neighbours can merge: "div" then "p" becomes the type
  // selector "divp".
  for (int count = length(random); count > 0; --count) selector += k_selector_pieces[pick(random)];
  return selector;
}

// Random tags, attributes, text and stray end tags, nested at random depths.
std::string random_document(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick_tag(0, k_tags.size() - 1);
  std::uniform_int_distribution<int> action(0, 9);
  std::uniform_int_distribution<int> length(1, 300);
  // Start tags written and not yet closed, innermost last. Some may stay open at the end, leaving
  // the parser to close them.
  std::vector<std::string> open;
  std::string text;
  for (int count = length(random); count > 0; --count) {
    const int what = action(random);
    if (what < 4) {
      const std::string& tag = k_tags[pick_tag(random)];
      text += "<" + tag + (what == 0 ? " class=\"x y\" id=a x=1" : what == 1 ? " x='a-b c' id=b" : "") + ">";
      open.push_back(tag);
    } else if (what < 6 && !open.empty()) {
      // Values 4 and 5 close the innermost open tag. With nothing open they fall through to the
      // text branch.
      text += "</" + open.back() + ">";
      open.pop_back();
    } else if (what == 6) {
      // A random end tag may match nothing. `open` is left as it is, so later end tags can be
      // misplaced as well.
      text += "</" + k_tags[pick_tag(random)] + ">";
    } else if (what == 7) {
      text += "<!-- c -->";
    } else {
      // The bare "<" runs into whatever piece comes next.
      text += "t&amp;<";
    }
  }
  return text;
}

// Many random selectors over many random documents: each selector compiles or fails with a
// message, and matching, rendering and freeing every document ends.
TEST(HtmlFuzz, RandomSelectorsAndDocumentsNeverCrash) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(20240607);
  int compiled_count = 0;
  for (int round = 0; round < 60; ++round) {
    auto document = HtmlDocument::parse(random_document(random));
    ASSERT_TRUE(document);
    const GumboNode* root = (*document)->root();
    EXPECT_FALSE(outer_html(root).empty());
    for (int attempt = 0; attempt < 60; ++attempt) {
      const std::string text = random_selector(random);
      auto selector = parse_selector(text);
      if (!selector) {
        EXPECT_NE(selector.error().message().find("invalid CSS selector"), std::string::npos) << text;
        continue;
      }
      ++compiled_count;
      // Searching the tree and testing one node have to agree on every result.
      for (const GumboNode* node : select_descendants(root, **selector)) EXPECT_TRUE(matches(node, **selector));
    }
  }
  // Out of 60 * 60 = 3600 attempts, more than 100 must compile, otherwise the matching code would
  // hardly be exercised.
  EXPECT_GT(compiled_count, 100);
}

// A page nested thirty thousand levels deep is parsed, queried, rendered and freed in a VU,
// whose stack is small: nothing walks the tree by recursion.
TEST(HtmlFuzz, DeeplyNestedDocumentInAVu) {
  // The outermost div contains 29999 pairs of "<div>" and "</div>", 11 characters each, plus the
  // "x". 'div div div' needs two div ancestors, which leaves out the two outermost: 30000 - 2. The
  // deepest div has 29999 div parents plus body and html, which makes depth + 1.
  auto [runner, error] = testing::run_once(R"(
import { parseHTML } from 'vexa/html';
export default function () {
  const depth = 30000;
  const doc = parseHTML('<div>'.repeat(depth) + 'x' + '</div>'.repeat(depth));
  const deepest = doc.find('div').last();
  if (deepest.size() !== 1 || deepest.text() !== 'x') throw new Error('deepest ' + deepest.size());
  if (doc.find('body > div').html().length !== (depth - 1) * 11 + 1) throw new Error('html too short');
  if (doc.find('div div div').size() !== depth - 2) throw new Error('descendants');
  if (deepest.closest('body').size() !== 1 || deepest.parents().size() !== depth + 1) throw new Error('parents');
}
)");
  EXPECT_FALSE(error) << testing::error_text(error);
}

}  // namespace
}  // namespace vexa::js::modules::html
