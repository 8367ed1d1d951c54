#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "unit/js/run/script_module_fixture.h"
#include "unit/modules/http/http_module_test_server.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::PlainHttpServer;
using testing::run_iterations;
using testing::SeenRequest;
using testing::ServerAnswer;

constexpr const char* k_shop_page = R"(<!DOCTYPE html><html><body>
<form id="order" method="post" action="/order?old=1">
  <input type="hidden" name="csrf" value="t0k&amp;n">
  <input name="user" value="ann b">
  <input type="checkbox" name="color" value="red" checked="checked">
  <input type="checkbox" name="color" value="blue" checked="checked">
  <input type="checkbox" name="color" value="green">
  <select name="extras" multiple><option selected="selected">gift</option><option>card</option><option value="bag" selected>Bag</option></select>
  <textarea name="note">old</textarea>
  <input type="submit" name="go" value="Buy">
</form>
<form id="search" action="/search?drop=1">
  <input name="q" value="shoes">
  <input type="checkbox" name="tag" value="a" checked="checked"><input type="checkbox" name="tag" value="b" checked="checked">
  <button type="submit">Find</button>
</form>
<a id="rel" href="next?x=1#frag">next</a><a class="nohref">none</a>
</body></html>)";

// A page with forms and links from a local server: html() remembers the response URL, submitForm
// sends every field (repeated names included) to the form's action by its method, clickLink follows
// a link; the server checks what arrives.
TEST(HtmlResponse, SubmitFormsAndFollowLinksAgainstALocalServer) {
  PlainHttpServer server;
  server.route("/shop/page", [](const SeenRequest&) {
    return ServerAnswer{200, k_shop_page, {{"Content-Type", "text/html"}}};
  });
  server.route("/order", [](const SeenRequest& request) {
    const std::string wanted =
        "color=red&color=blue&csrf=t0k%26n&extras=gift&extras=bag&go=Buy&note=changed&user=ann+b";
    const bool right = request.method == "POST" && request.target == "/order?old=1" && request.body == wanted &&
                       request.headers.at("content-type") == "application/x-www-form-urlencoded";
    return ServerAnswer{
        right ? 200U : 400U, right ? "ordered" : request.method + " " + request.target + " " + request.body, {}};
  });
  server.route("/search", [](const SeenRequest& request) {
    const bool right =
        request.method == "GET" && request.target == "/search?q=shoes&tag=a&tag=b" && request.body.empty();
    return ServerAnswer{right ? 200U : 400U, right ? "found" : request.method + " " + request.target, {}};
  });
  server.route("/shop/next", [](const SeenRequest& request) {
    return ServerAnswer{request.target == "/shop/next?x=1" ? 200U : 400U, "<p>next page</p>", {}};
  });
  const std::string base = server.base_url();
  ModuleScriptRunner runner("import http from 'vexa/http';\nconst BASE = '" + base + R"(';
function eq(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(what + ': got ' + a + ', want ' + e);
}
function throws(fn, message, what) {
  try { fn(); } catch (e) { eq(String(e.message), message, what); return; }
  throw new Error(what + ': nothing was thrown');
}
export default function () {
  const page = BASE + '/shop/page';
  const res = http.get(page);
  const doc = res.html();
  eq(doc.url, page, 'url');
  eq(res.html('form').size(), 2, 'sub-selection');
  eq(doc.find('#rel').get(0).href(), BASE + '/shop/next?x=1#frag', 'resolved href');
  eq(doc.find('#rel').get(0).search(), '?x=1', 'search');
  eq(doc.find('#order').get(0).action(), BASE + '/order?old=1', 'action');

  const ordered = res.submitForm({ formSelector: '#order', fields: { note: 'changed' } });
  eq([ordered.status, ordered.body], [200, 'ordered'], 'post');
  const found = res.submitForm({ formSelector: '#search', params: { tags: { name: 'search' } } });
  eq([found.status, found.body], [200, 'found'], 'get');
  const next = res.clickLink({ selector: '#rel' });
  eq([next.status, next.html('p').text()], [200, 'next page'], 'link');
  eq(res.clickLink().status, 200, 'first link');

  throws(() => res.submitForm({ formSelector: '#none' }), "no form found for selector '#none' in response '" + page + "'", 'no form');
  throws(() => res.clickLink({ selector: 'p' }), "no element found for selector 'p' in response '" + page + "'", 'no element');
  throws(() => res.clickLink({ selector: 'a.nohref' }),
    "no valid href attribute value found on element 'a.nohref' in response '" + page + "'", 'no href');
  const empty = http.get(page, { responseType: 'none' });
  throws(() => empty.html(), "the body is null so we can't transform it to HTML - this likely was because of a request error getting the response", 'null body');
  throws(() => empty.clickLink(), "the body is null so we can't transform it to HTML - this likely was because of a request error getting the response", 'null body link');
}
)");
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  auto vu = runner.new_vu(1);
  const auto errors = run_iterations(*vu, 1);
  EXPECT_FALSE(errors.at(0)) << error_text(errors.at(0));
  std::string seen;
  for (const SeenRequest& request : server.requests()) seen += request.method + " " + request.target + "\n";
  EXPECT_EQ(seen,
            "GET /shop/page\nPOST /order?old=1\nGET /search?q=shoes&tag=a&tag=b\nGET /shop/next?x=1\nGET "
            "/shop/next?x=1\nGET /shop/page\n");
}

}  // namespace
}  // namespace vexa::js
