#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "js/modules/html/html_document.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/selector_matcher.h"
#include "js/modules/html/selector_parser.h"

namespace vexa::js::modules::html {
namespace {

struct TemporaryDirectory {
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-html-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Pages shaped like real ones: a blog with navigation and tables, a shop form, and a sloppy page
// whose tags the parser must repair (implied tbody, unclosed paragraphs and items, SVG).
const std::vector<std::string> k_pages = {
    R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Blog</title><link rel="stylesheet" href="/s.css"></head>
<body class="home page">
<header id="top"><nav class="menu main-menu"><ul>
  <li class="item active"><a href="/" hreflang="en-US" title="Home page">Home</a></li>
  <li class="item"><a href="/about" rel="author noopener">About</a></li>
  <li class="item"><a href="https://example.com/x.pdf" class="external" target="_blank">PDF</a></li>
  <li class="item last"><a>Plain</a></li>
</ul></nav></header>
<main>
<article id="post-1" class="post featured" data-tags="news tech" data-id="post-1">
  <h2 class="title">First <em>post</em></h2>
  <p class="lead">Intro</p><p>Body one</p><p>Body two <a href="#c1">comments</a></p>
  <footer><span class="date">2024-01-01</span><span class="author">Ann</span></footer>
</article>
<article id="post-2" class="post" data-tags="life" lang="fr-CA">
  <h2 class="title">Second</h2>
  <p class="lead"></p>
  <table class="data"><thead><tr><th>A</th><th>B</th></tr></thead>
  <tbody><tr><td>1</td><td>2</td></tr><tr class="odd"><td>3</td><td></td></tr><tr><td>5</td><td>6</td></tr></tbody></table>
  <ol start="3"><li>x</li><li>y</li><li>z</li><li>w</li><li>v</li></ol>
</article>
<aside><div><div><div class="deep"><span>in</span></div></div></div></aside>
</main>
<footer id="bottom"><p>&copy; <b>Blog</b></p></footer>
</body></html>)",
    R"(<!DOCTYPE html>
<html><head><title>Shop</title></head><body>
<form id="order" action="/buy" method="post">
  <fieldset id="who"><legend>Who <input id="in-legend" name="legend-field"></legend>
    <label for="name">Name</label><input id="name" name="name" required>
    <input id="mail" type="email" name="mail" placeholder="you@example.com">
  </fieldset>
  <fieldset id="off" disabled><legend>Off</legend><input id="gone" name="gone"><select id="sel-off"><option selected>1</option></select></fieldset>
  <input type="checkbox" id="c1" name="opt" value="a" checked>
  <input type="checkbox" id="c2" name="opt" value="b">
  <input type="radio" id="r1" name="ship" value="fast">
  <input type="radio" id="r2" name="ship" value="slow" checked>
  <select id="size" name="size"><option value="s">S</option><option value="m" selected>M</option>
    <optgroup label="big" disabled><option value="l">L</option><option value="xl">XL</option></optgroup></select>
  <select id="extras" name="extras" multiple><option selected>gift</option><option>card</option><option selected>bag</option></select>
  <textarea id="note" name="note" required></textarea>
  <textarea id="note2" name="note2"></textarea>
  <button id="buy" type="submit" disabled>Buy</button><button id="reset" type="reset">Reset</button>
</form>
<div class="grid"><div class="cell"></div><div class="cell x"></div><div class="cell"><p></p></div><div class="cell x"></div></div>
</body></html>)",
    R"(<!DOCTYPE html>
<title>Sloppy</title>
<div id=a class=Wrap><p>one<p>two<ul><li>a<li>b<li>c</ul>
<table id=t><tr><td>1<td>2<tr><td>3</table>
<P CLASS=Upper>upper</P>
<svg id=s width=10><rect id=r1 /><circle id=c /><rect id=r2 /></svg>
<span title="a b c">x</span><span title="a-b">y</span><span title="abc">z</span><span title="">w</span>
<custom-element id=ce><i>in</i></custom-element>
<!-- comment --><br><img src=x alt=""><input type=hidden name=h value=1>
</div>)",
};

const std::vector<std::string> k_selectors = {
    "*",
    "p",
    "LI",
    "span",
    "custom-element",
    "rect",
    "svg rect",
    ".item",
    ".item.active",
    ".Wrap",
    ".wrap",
    ".upper",
    "#post-1",
    "#c1",
    "article#post-2.post",
    "[data-tags]",
    "[href]",
    "[href='/about']",
    "[data-tags=life]",
    "[data-tags~=tech]",
    "[rel~=noopener]",
    "[lang|=fr]",
    "[hreflang|=en]",
    "[href^=https]",
    "[href$='.pdf']",
    "[href*=about]",
    "[title~=b]",
    "[title|=a]",
    "[title^='']",
    "[title='']",
    "[title=ABC i]",
    "[type=RADIO]",
    "[class=WRAP]",
    "nav a",
    "ul > li",
    "main > article > p",
    "h2 + p",
    "p + p",
    "h2 ~ p",
    "li ~ li",
    "article p:first-child",
    "footer span, h2 em, .date",
    "b, p, b",
    "li:first-child",
    "li:last-child",
    "li:only-child",
    "p:only-child",
    "td:nth-child(2)",
    "li:nth-child(2n+1)",
    "li:nth-child(even)",
    "li:nth-child(-n+3)",
    "li:nth-child(3n)",
    "li:nth-child(0n+2)",
    "li:nth-last-child(2)",
    "tr:nth-last-child(odd)",
    "p:first-of-type",
    "p:last-of-type",
    "span:nth-of-type(2)",
    "div:nth-last-of-type(1)",
    "em:only-of-type",
    "rect:first-of-type",
    ":root",
    "td:empty",
    "p:empty",
    "div:empty",
    "li:not(.active)",
    "a:not([href])",
    "p:not(:first-child):not(.lead)",
    "article:not(#post-1, .featured) h2",
    ":is(h2, footer) > :is(em, span)",
    ":where(.post) .title",
    "article:has(table)",
    "li:has(> a[href])",
    "h2:has(+ p.lead)",
    "p:has(~ footer)",
    "div:has(.deep span)",
    ":checked",
    "option:checked",
    "input:not(:checked)",
    ":disabled",
    "input:enabled",
    "option:disabled",
    "select:enabled",
    ":required",
    "textarea:optional",
    "a:any-link",
    ":link",
    "form > fieldset:first-of-type > input",
    ".grid > .cell.x:last-child",
    ".cell:nth-child(2n) ~ .cell",
    "tbody tr:not(.odd) td:last-child",
    "table tr td",
    "html body div p",
    "body *:first-child:last-child",
};

// The page with a script at its end that writes, for each selector, the positions (among all
// elements in document order) of what document.querySelectorAll finds.
std::string page_for_browser(const std::string& page) {
  nlohmann::json selectors = nlohmann::json::array();
  for (const std::string& selector : k_selectors) selectors.push_back(selector);
  std::string text = selectors.dump();
  // Keep the list from ending the script element early.
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at)) text.replace(at, 2, "<\\/");
  return page +
         "<script>const all = Array.from(document.querySelectorAll('*')); const found = {};"
         "for (const s of " +
         text +
         ") { found[s] = Array.from(document.querySelectorAll(s)).map((e) => all.indexOf(e)); }"
         "const out = document.createElement('pre'); out.id = 'vexa-found'; out.textContent = JSON.stringify(found);"
         "document.documentElement.appendChild(out);</script>";
}

// What Chromium finds, from its dump of the page after the script ran.
nlohmann::json browser_results(const std::filesystem::path& file) {
  auto run = base::run_child_process(
      {"chromium", "--headless", "--disable-gpu", "--no-sandbox", "--dump-dom", "file://" + file.string()}, "",
      {.timeout = base::Duration(std::chrono::seconds(120))});
  EXPECT_TRUE(run) << (run ? "" : run.error().message());
  if (!run) return {};
  auto dump = HtmlDocument::parse(run->stdout_text);
  if (!dump) return {};
  auto found = parse_selector("#vexa-found");
  const GumboNode* result = select_first_descendant((*dump)->root(), **found);
  EXPECT_NE(result, nullptr) << "no results in Chromium's output: " << run->stdout_text << run->stderr_text;
  if (result == nullptr) return {};
  return nlohmann::json::parse(text_content(result), nullptr, false);
}

// Our matches for the same page (with the same script, so the trees agree).
nlohmann::json our_results(const std::string& page) {
  auto document = HtmlDocument::parse(page);
  EXPECT_TRUE(document);
  std::map<const GumboNode*, int> position;
  const GumboNode* root = (*document)->root();
  for (const GumboNode* node = root; node != nullptr; node = next_in_walk(node, root))
    if (is_element(node)) position.emplace(node, static_cast<int>(position.size()));
  nlohmann::json results = nlohmann::json::object();
  for (const std::string& selector : k_selectors) {
    auto compiled = parse_selector(selector);
    EXPECT_TRUE(compiled) << selector << ": " << (compiled ? "" : compiled.error().message());
    nlohmann::json list = nlohmann::json::array();
    if (compiled) {
      for (const GumboNode* node : select_descendants(root, **compiled)) list.push_back(position.at(node));
    }
    results[selector] = list;
  }
  return results;
}

// For every selector on every page, the elements and their order equal what headless Chromium's
// document.querySelectorAll gives.
TEST(HtmlSelectorBrowser, MatchesWhatChromiumFinds) {
  TemporaryDirectory directory;
  for (std::size_t index = 0; index < k_pages.size(); ++index) {
    const std::string page = page_for_browser(k_pages[index]);
    const auto file = directory.path / ("page" + std::to_string(index) + ".html");
    std::ofstream(file) << page;
    const nlohmann::json browser = browser_results(file);
    ASSERT_TRUE(browser.is_object()) << "page " << index;
    const nlohmann::json ours = our_results(page);
    for (const std::string& selector : k_selectors) {
      EXPECT_EQ(ours[selector], browser[selector]) << "page " << index << ", selector " << selector;
    }
  }
}

}  // namespace
}  // namespace vexa::js::modules::html
