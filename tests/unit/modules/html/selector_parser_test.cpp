#include "js/modules/html/selector_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/modules/html/html_document.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/selector_matcher.h"

namespace vexa::js::modules::html {
namespace {

// The ids of the elements a selector finds in the document, in order, joined by blanks.
std::string ids_found(const HtmlDocument& document, std::string_view selector) {
  auto compiled = parse_selector(selector);
  if (!compiled) return "error: " + compiled.error().message();
  std::string ids;
  for (const GumboNode* node : select_descendants(document.root(), **compiled)) {
    if (!ids.empty()) ids += ' ';
    ids += std::string(attribute(node, "id").value_or("?"));
  }
  return ids;
}

// Every kind of selector compiles and finds what it names; results come in document order, once.
TEST(HtmlSelectorParser, ValidSelectorsMatchInDocumentOrder) {
  auto document = HtmlDocument::parse(R"(<!DOCTYPE html><html><body id="b">
<div id="d1" class="box main" lang="en-GB" data-x="Alpha Beta">
  <p id="p1" class="note">one</p><span id="s1"></span>
  <p id="p2" title="a-b">two</p>
  <ul id="u1"><li id="l1">a</li><li id="l2" class="odd">b</li><li id="l3">c</li><li id="l4"><!-- c --></li></ul>
</div>
<form id="f1"><input id="i1" type="checkbox" checked><input id="i2" type="TEXT" required disabled>
<fieldset id="fs" disabled><legend id="lg"><input id="i3"></legend><input id="i4"></fieldset></form>
<a id="a1" href="/x">x</a><a id="a2">y</a>
</body></html>)");
  ASSERT_TRUE(document);
  struct Case {
    std::string selector;
    std::string ids;
  };
  const std::vector<Case> cases{
      {"p", "p1 p2"},
      {"P", "p1 p2"},
      {"*#p2", "p2"},
      {".box.main", "d1"},
      {".box.other", ""},
      {"[title]", "p2"},
      {"[title=a-b]", "p2"},
      {"[title='a-b']", "p2"},
      {"[data-x~=Beta]", "d1"},
      {"[data-x~=beta i]", "d1"},
      {"[lang|=en]", "d1"},
      {"[data-x^=Alp]", "d1"},
      {"[data-x$=\"eta\"]", "d1"},
      {"[data-x*=\"ha B\"]", "d1"},
      {"[data-x*=\"\"]", ""},
      {"input[type=text]", "i2"},
      {"input[type=text s]", ""},
      {"div p", "p1 p2"},
      {"div > ul > li", "l1 l2 l3 l4"},
      {"p + span", "s1"},
      {"p ~ p", "p2"},
      {"li, p", "p1 p2 l1 l2 l3 l4"},
      {"p,p", "p1 p2"},
      {"li:first-child", "l1"},
      {"li:last-child", "l4"},
      {"li:nth-child(2n+1)", "l1 l3"},
      {"li:nth-child(odd)", "l1 l3"},
      {"li:nth-child( -n + 2 )", "l1 l2"},
      {"li:nth-last-child(1)", "l4"},
      {"p:nth-of-type(2)", "p2"},
      {"p:first-of-type", "p1"},
      {"span:only-of-type", "s1"},
      {"li:empty, span:empty", "s1 l4"},
      {":root", "?"},
      {"li:not(.odd):not(:last-child)", "l1 l3"},
      {"li:is(.odd, :first-child)", "l1 l2"},
      {"div:has(> ul)", "d1"},
      {"p:has(+ span)", "p1"},
      {"input:checked", "i1"},
      {"input:disabled", "i2 i4"},
      {"input:enabled", "i1 i3"},
      {"input:required", "i2"},
      {"a:any-link", "a1"},
      {"\\#p2", ""},
      {"#\\70 1", "p1"},
  };
  for (const Case& test_case : cases)
    EXPECT_EQ(ids_found(**document, test_case.selector), test_case.ids) << test_case.selector;
}

// Bad selector text fails with a message naming the text and the place; nothing crashes.
TEST(HtmlSelectorParser, InvalidSelectorsFailWithAPlace) {
  struct Case {
    std::string selector;
    std::string message;
  };
  const std::vector<Case> cases{
      {"", "invalid CSS selector \"\": expected a selector at character 1"},
      {"p,", "expected a selector at character 3"},
      {"p >", "expected a selector"},
      {"> p", "unexpected character at character 1"},
      {"#1a", "expected a name after \"#\""},
      {".", "expected a name after \".\""},
      {"[", "expected an attribute name"},
      {"[a", "expected an attribute operator or \"]\""},
      {"[a=]", "expected an attribute value"},
      {"[a='x]", "unterminated string"},
      {"[a^b]", "expected \"=\""},
      {"[a=b x]", "expected \"]\""},
      {"p::before", "pseudo-elements are not supported"},
      {"p:hover", "unknown pseudo-class \":hover\""},
      {"p:nth-child(2x)", "invalid an+b argument"},
      {"p:nth-child(2", "expected \")\""},
      {"p:not(", "expected a selector"},
      {"p:not(a", "expected \")\""},
      {"svg|rect", "namespaces are not supported"},
      {"p)", "unexpected character"},
      {std::string(40, '('), "unexpected character"},
      {":not(" + std::string(20 * 5, ' '), "expected a selector"},
  };
  for (const Case& test_case : cases) {
    auto compiled = parse_selector(test_case.selector);
    ASSERT_FALSE(compiled) << test_case.selector;
    EXPECT_NE(compiled.error().message().find(test_case.message), std::string::npos)
        << test_case.selector << " -> " << compiled.error().message();
  }
  std::string nested = "p";
  for (int level = 0; level < 20; ++level) nested = ":not(" + nested + ")";
  auto deep = parse_selector(nested);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("selectors nested too deeply"), std::string::npos);
}

}  // namespace
}  // namespace vexa::js::modules::html
