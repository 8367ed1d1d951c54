#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "unit/js/run/script_module_fixture.h"
#include "unit/modules/http/http_module_test_server.h"

namespace vexa::js {
namespace {

using testing::ModuleScriptRunner;
using testing::PlainHttpServer;
using testing::run_iterations;
using testing::SeenRequest;
using testing::SeenSample;
using testing::ServerAnswer;

// Assertion helpers every test script gets.
constexpr std::string_view k_script_helpers = R"(
function eq(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(what + ': got ' + a + ', want ' + e);
}
function throws(fn, message, what) {
  try { fn(); } catch (e) { eq(String(e.message), message, what); return; }
  throw new Error(what + ': nothing was thrown');
}
)";

std::string error_text(const std::optional<base::Error>& error) {
  return error ? error->message() + "\n" + error->stack_trace() : std::string("(no error)");
}

// A local server with the routes the scripts use, and a runner per script.
class HttpModuleScript : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("/hello", [](const SeenRequest&) {
      return ServerAnswer{
          200, R"({"a":{"b":[1,2,{"c":"deep"}]},"n":5})", {{"Content-Type", "application/json"}, {"X-Test", "yes"}}};
    });
    server.route("/echo", [](const SeenRequest& request) {
      nlohmann::json echo{
          {"method", request.method},
          {"target", request.target},
          {"body", request.body},
          {"content_type", request.headers.contains("content-type") ? request.headers.at("content-type") : ""},
          {"cookie", request.headers.contains("cookie") ? request.headers.at("cookie") : ""},
          {"user_agent", request.headers.contains("user-agent") ? request.headers.at("user-agent") : ""}};
      return ServerAnswer{200, echo.dump(), {{"Content-Type", "application/json"}}};
    });
    server.route("/missing", [](const SeenRequest&) { return ServerAnswer{404, "nope", {}}; });
    server.route("/set-cookie", [](const SeenRequest&) {
      return ServerAnswer{200, "set", {{"Set-Cookie", "session=abc; Path=/"}}};
    });
    server.route("/together", server.barrier(3));
    server.route("/pair", server.barrier(2));
  }

  // Runs one iteration of a script whose code follows the module import, BASE and the helpers.
  std::optional<base::Error> run(const std::string& code, int iterations = 1) {
    const std::string script = "import http from 'vexa/http';\nconst BASE = '" + server.base_url() + "';\n" +
                               std::string(k_script_helpers) + code;
    drained.reset();
    runner = std::make_unique<ModuleScriptRunner>(script);
    if (runner->init_error) return runner->init_error;
    auto vu = runner->new_vu(1);
    if (!vu) return base::Error("no VU");
    for (auto& iteration_error : run_iterations(*vu, iterations)) {
      if (iteration_error) return iteration_error;
    }
    return std::nullopt;
  }

  // The samples of one metric; the first call drains them all from the queue.
  std::vector<SeenSample> samples(std::string_view metric) {
    if (!drained) drained = runner->drain();
    std::vector<SeenSample> picked;
    for (const auto& sample : *drained) {
      if (sample.metric == metric) picked.push_back(sample);
    }
    return picked;
  }
  bool logged(std::string_view message) { return runner->files.logger.has(test_support::Match::whole, message); }

  PlainHttpServer server;
  std::unique_ptr<ModuleScriptRunner> runner;
  std::optional<std::vector<SeenSample>> drained;
};

// A GET gives status, body, headers and JSON with selectors; a POST of an object sends a sorted
// form whose Content-Type a params header replaces; each request is one http_reqs sample.
TEST_F(HttpModuleScript, GetAndPostCarryStatusBodyHeadersAndJson) {
  auto error = run(R"(
export default function () {
  const res = http.get(BASE + '/hello');
  eq(res.status, 200, 'status');
  eq(res.headers['X-Test'], 'yes', 'header');
  eq(res.json().n, 5, 'json');
  if (res.json() !== res.json()) throw new Error('json() is parsed once');
  eq(res.json('a.b.2.c'), 'deep', 'selector');
  eq(res.json('a.b.#'), 3, 'count');
  eq(res.json('a.nothing'), undefined, 'missing path');
  eq(res.error_code, 0, 'error code');
  eq(res.request.method, 'GET', 'request method');

  const form = http.post(BASE + '/echo', { b: 'x y', a: ['2', '1'] });
  eq(form.json('body'), 'a=2&a=1&b=x+y', 'form body');
  eq(form.json('content_type'), 'application/x-www-form-urlencoded', 'form type');
  eq(form.json('user_agent').startsWith('Orlune vexa/'), true, 'user agent');

  const typed = http.post(BASE + '/echo', { k: 'v' }, { headers: { 'content-type': 'text/plain' } });
  eq(typed.json('content_type'), 'text/plain', 'params header wins');
  eq(typed.json('body'), 'k=v', 'still a form');
  eq(JSON.stringify(typed.request.headers['Content-Type']), '["text/plain"]', 'sent headers by canonical name');
  const withCookie = http.get(BASE + '/echo', { cookies: { flavour: 'oat' } });
  eq(withCookie.request.cookies.flavour[0].value, 'oat', 'sent cookies by name');

  const raw = http.request('PURGE', BASE + '/echo', 'text body');
  eq(raw.json('method'), 'PURGE', 'method unchanged');
  eq(raw.json('body'), 'text body', 'string body');

  const bin = http.get(BASE + '/hello', { responseType: 'binary' });
  eq(bin.body instanceof ArrayBuffer, true, 'binary body');
  eq(bin.body.byteLength, 36, 'binary length');
  eq(http.head(BASE + '/hello').body, '', 'head has an empty body');
  eq(http.get(BASE + '/hello', { responseType: 'none' }).body, null, 'discarded body');
  eq(http.get(BASE + '/echo').json('x'), undefined, 'missing selector');
  let message = 'nothing thrown';
  try { http.post(BASE + '/missing').json(); } catch (e) { message = e.message; }
  eq(message.startsWith('cannot parse json due to an error at line 1, character '), true, 'bad json: ' + message);
  eq(http.post(BASE + '/missing').json('a'), undefined, 'selector on a body that is not JSON');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  const auto requests = samples("http_reqs");
  ASSERT_EQ(requests.size(), 11U);
  EXPECT_EQ(requests[0].tags.at("method"), "GET");
  EXPECT_EQ(requests[0].tags.at("status"), "200");
  EXPECT_EQ(requests[0].tags.at("name"), server.base_url() + "/hello");
}

// A response's fields are enumerable data properties in a fixed order, however late they are
// first read; a field written before it was read keeps the written value.
TEST_F(HttpModuleScript, ResponseFieldsAreDataProperties) {
  auto error = run(R"(
export default function () {
  const res = http.get(BASE + '/hello');
  eq(Object.keys(res).join(','), 'remote_ip,remote_port,url,status,status_text,proto,headers,cookies,body,' +
     'timings,tls_version,tls_cipher_suite,ocsp,error,error_code,request', 'keys');
  const descriptor = Object.getOwnPropertyDescriptor(res, 'timings');
  eq(descriptor.writable && descriptor.enumerable && descriptor.configurable, true, 'plain data property');
  eq(descriptor.value.duration >= 0, true, 'timings value');
  res.status = 599;
  eq(res.status, 599, 'written before read');
  const copy = JSON.parse(JSON.stringify(res));
  eq(copy.status, 599, 'copy keeps the write');
  eq(copy.headers['X-Test'], 'yes', 'copy has the headers');
  eq(copy.request.method, 'GET', 'copy has the request');
  eq(res.remote_ip, '127.0.0.1', 'remote ip');
  eq(res.json().n, 5, 'json still works');
}
)");
  ASSERT_FALSE(error) << error_text(error);
}

// A GET with extra arguments warns and still sends; a multipart body carries fields and files.
TEST_F(HttpModuleScript, WarnsOnExtraGetArgumentsAndSendsMultipartFiles) {
  auto error = run(R"(
export default function () {
  eq(http.get(BASE + '/hello', {}, 'extra').status, 200, 'get with three arguments');
  const file = http.file('file bytes', 'notes "1".txt', 'text/plain');
  eq(file.filename, 'notes "1".txt', 'file name');
  eq(http.file('x').content_type, 'application/octet-stream', 'default type');
  const res = http.post(BASE + '/echo', { field: 'value', upload: file });
  const type = res.json('content_type');
  eq(type.startsWith('multipart/form-data; boundary='), true, 'multipart type');
  const boundary = type.substring('multipart/form-data; boundary='.length);
  const body = res.json('body');
  eq(body.includes('Content-Disposition: form-data; name="upload"; filename="notes \\"1\\".txt"\r\nContent-Type: text/plain\r\n\r\nfile bytes'), true, 'file part');
  eq(body.includes('Content-Disposition: form-data; name="field"\r\n\r\nvalue'), true, 'field part');
  eq(body.endsWith('--' + boundary + '--\r\n'), true, 'closing boundary');
  throws(() => http.file(5), 'invalid type number, expected string or ArrayBuffer', 'file of a number');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  EXPECT_TRUE(logged("http.get only accepts a url and a params argument (2 arguments), but 3 were given"));
}

// The "compression" param (a comma-separated text or a list) compresses the body in order and
// names the encodings; a script's own Content-Encoding wins, with the mismatch warning.
TEST_F(HttpModuleScript, CompressionParamEncodesTheBody) {
  server.route("/encoded", [](const SeenRequest& request) {
    nlohmann::json seen{
        {"encoding", request.headers.contains("content-encoding") ? request.headers.at("content-encoding") : ""},
        {"size", request.body.size()}};
    return ServerAnswer{200, seen.dump(), {{"Content-Type", "application/json"}}};
  });
  auto error = run(R"(
export default function () {
  const body = 'compress me '.repeat(100);
  const stacked = http.post(BASE + '/encoded', body, { compression: 'gzip, br' });
  eq(stacked.json('encoding'), 'gzip, br', 'stacked names');
  eq(stacked.json('size') < body.length, true, 'stacked size');
  eq(http.post(BASE + '/encoded', body, { compression: ['zstd', 'deflate'] }).json('encoding'), 'zstd, deflate', 'list');
  const own = http.post(BASE + '/encoded', body, { compression: 'gzip', headers: { 'Content-Encoding': 'identity' } });
  eq(own.json('encoding'), 'identity', 'own header');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  EXPECT_TRUE(
      logged("There's a mismatch between the desired `compression` the manually set `Content-Encoding` header in the "
             "POST request for '" +
             server.base_url() +
             "/encoded', the custom header has precedence and won't be overwritten. This may result in invalid "
             "data being sent to the server."));
}

// Bad params, bodies and URLs give an error response with their message (and a warning), or an
// exception when the test throws.
TEST_F(HttpModuleScript, ParamsErrorsGiveTheirMessages) {
  auto error = run(R"(
export default function () {
  const cases = [
    [() => http.get(BASE + '/hello', { timeout: 'soon' }), 'invalid timeout value: ', 0],
    [() => http.get(BASE + '/hello', { compression: 'gzip, lzma' }),
     'unknown compression algorithm lzma, supported algorithms are [gzip deflate zstd br]', 0],
    [() => http.get(BASE + '/hello', { responseType: 'xml' }), 'xml does not belong to ResponseType values', 0],
    [() => http.get(BASE + '/hello', { responseCallback: 5 }), 'unsupported responseCallback', 0],
    [() => http.get(BASE + '/hello', { tags: { bad: {} } }), 'invalid HTTP request metric tags: ', 0],
    [() => http.post(BASE + '/echo', 5), 'unknown request body type number', 0],
    [() => http.post(BASE + '/echo', [1, 2]), 'unknown request body type array', 0],
    [() => http.post(BASE + '/echo', new Date(0)), 'unknown request body type Date', 0],
    [() => http.put(BASE + '/echo', new Map([['a', '1']])), 'unknown request body type Map', 0],
    [() => http.post(BASE + '/echo', /x/), 'unknown request body type RegExp', 0],
    [() => http.post(BASE + '/echo', Promise.resolve('x')), 'unknown request body type Promise', 0],
    [() => http.get(5), "invalid URL: '#5'", 1020],
    [() => http.get('::not a url'), 'invalid URL: ', 1020],
  ];
  for (const [call, message, code] of cases) {
    const res = call();
    eq(res.error.startsWith(message), true, message + ' (was ' + res.error + ')');
    eq(res.error_code, code, 'code of ' + message);
    eq(res.status, 0, 'status of ' + message);
  }
  throws(() => http.expectedStatuses(), 'no arguments', 'no statuses');
  throws(() => http.expectedStatuses(200, 'x'),
         'argument number 2 to expectedStatuses was neither an integer nor an object like {min:100, max:329}', 'string');
  throws(() => http.expectedStatuses({ min: 1.5, max: 2 }), 'both min and max need to be integers for argument number 1', 'fraction');
  throws(() => http.setResponseCallback(5), 'unsupported argument, expected http.expectedStatuses', 'callback');
  throws(() => http.batch(), 'no argument was provided to http.batch()', 'no batch');
  throws(() => http.batch([], []), 'http.batch() accepts only an array or an object of requests', 'two batches');
  throws(() => http.batch('x'), 'invalid http.batch() argument type string', 'batch of a string');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  EXPECT_TRUE(logged("Request Failed"));
  EXPECT_TRUE(server.requests().empty());

  error = run(R"(
export const options = { throw: true };
export default function () { http.get(BASE + '/hello', { responseType: 'xml' }); }
)");
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("xml does not belong to ResponseType values"), std::string::npos) << error->message();
}

// Requests, batches and the VU's jar are refused in init code; a CookieJar of the script's own is not.
TEST_F(HttpModuleScript, InitContextRefusesRequests) {
  struct Case {
    std::string call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"http.get(BASE)", "Making http requests in the init context is not supported"},
      {"http.request('GET', BASE)", "Making http requests in the init context is not supported"},
      {"http.asyncRequest('GET', BASE)", "Making http requests in the init context is not supported"},
      {"http.batch([BASE])", "Using batch in the init context is not supported"},
      {"http.cookieJar()", "Making cookie jars in the init context is not supported"},
  };
  for (const auto& test : cases) {
    auto error = run(test.call + ";\nexport default function () {}\n");
    ASSERT_TRUE(error) << test.call;
    EXPECT_NE(error->message().find(test.message), std::string::npos) << error->message();
  }
  EXPECT_FALSE(run("const jar = new http.CookieJar();\nexport default function () {}\n")) << "own jar in init";
}

// A batch starts its requests together (the server answers only when all three wait at once),
// in array and object form; a bad element stops the batch with its message.
TEST_F(HttpModuleScript, BatchRunsRequestsConcurrently) {
  auto error = run(R"(
export default function () {
  const list = http.batch([BASE + '/together', ['GET', BASE + '/together'], { url: BASE + '/together' }]);
  eq(list.map((r) => r.body), ['together', 'together', 'together'], 'array batch');
  const named = http.batch({ one: BASE + '/pair', two: { method: 'get', url: BASE + '/pair' } });
  eq([named.one.body, named.two.body], ['together', 'together'], 'object batch');

  const posted = http.batch([{ method: 'POST', url: BASE + '/echo', body: 'x' }, { method: 'GET', url: BASE + '/echo', body: 'x' }, { url: BASE + '/echo', body: 'x' }]);
  eq(posted.map((r) => r.json('body')), ['x', '', 'x'], 'bodies of object requests');

  const bad = http.batch([BASE + '/hello', ['GET'], BASE + '/hello']);
  eq(bad[1].error, 'invalid batch request \'["GET"]\'', 'short array');
  eq([bad[0].status, bad[0].body, bad[0].error], [0, '', ''], 'an empty response, nothing was sent');
  eq(bad[2], null, 'later slot');
  const secret = http.batch([['http://user:secret@127.0.0.1/']]);
  eq(secret[0].error, 'invalid batch request \'["http://****:****@127.0.0.1/"]\'', 'credentials masked');
  const method = http.batch({ m: [5, BASE] });
  eq(method.m.error, "invalid method type '5'", 'method type');
  const nourl = http.batch({ k: { method: 'GET' } });
  eq(nourl.k.error, "batch request k doesn't have a url key", 'no url');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  EXPECT_TRUE(logged("A batch request failed"));
  EXPECT_EQ(samples("http_reqs").size(), 8U);
}

// A host at its batchPerHost limit holds back only its own requests: the request to another host
// (localhost, the same server) starts beside the first one, and the server answers the pair only
// when both wait at once.
TEST_F(HttpModuleScript, BatchPerHostLimitHoldsBackOnlyItsHost) {
  auto error = run(R"(
export const options = { batchPerHost: 1 };
export default function () {
  const other = BASE.replace('127.0.0.1', 'localhost');
  const results = http.batch([BASE + '/pair', BASE + '/hello', other + '/pair']);
  eq(results.map((r) => r.status), [200, 200, 200], 'statuses');
  eq([results[0].body, results[2].body], ['together', 'together'], 'both hosts at once');
}
)");
  ASSERT_FALSE(error) << error_text(error);
}

// A batch option below 1 is refused with a clear error instead of waiting forever.
TEST_F(HttpModuleScript, BatchOptionBelowOneIsRefused) {
  auto error = run(R"(
export const options = { batch: 0 };
export default function () { http.batch([BASE + '/hello']); }
)");
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("the batch option must be at least 1"), std::string::npos) << error->message();
}

// asyncRequest gives a promise settled from the event loop; two are in flight at once.
TEST_F(HttpModuleScript, AsyncRequestResolvesFromTheEventLoop) {
  auto error = run(R"(
export default async function () {
  const pending = http.asyncRequest('GET', BASE + '/hello');
  eq(pending instanceof Promise, true, 'a promise');
  eq((await pending).json('n'), 5, 'resolved');
  const both = await Promise.all([http.asyncRequest('GET', BASE + '/pair'), http.asyncRequest('GET', BASE + '/pair')]);
  eq(both.map((r) => r.body), ['together', 'together'], 'concurrent');
  const failed = await http.asyncRequest('GET', BASE + '/hello', null, { responseType: 'xml' });
  eq(failed.error, 'xml does not belong to ResponseType values', 'parse error resolves');
}
)");
  ASSERT_FALSE(error) << error_text(error);
}

// The cookie jar API stores, lists, deletes and clears cookies, and requests send them; the VU's
// jar keeps what responses set.
TEST_F(HttpModuleScript, CookieJarApi) {
  auto error = run(R"(
export default function () {
  const jar = new http.CookieJar();
  jar.set(BASE, 'a', '1');
  jar.set(BASE, 'b', '2', { path: '/echo' });
  jar.set(BASE, 'gone', 'x', { expires: 'Mon, 02 Jan 2006 15:04:05 GMT' });
  eq(jar.cookiesForURL(BASE + '/echo'), { a: ['1'], b: ['2'] }, 'listed');
  eq(jar.cookiesForURL(BASE + '/other'), { a: ['1'] }, 'by path');
  eq(http.get(BASE + '/echo', { jar }).json('cookie'), 'b=2; a=1', 'sent from the jar');
  const replaced = http.get(BASE + '/echo', { jar, cookies: { a: { value: 'own', replace: true } } });
  eq(replaced.json('cookie'), 'a=own; b=2', 'request cookie replaces');
  jar.delete(BASE + '/echo', 'a');
  eq(jar.cookiesForURL(BASE + '/echo'), { b: ['2'] }, 'deleted');
  throws(() => jar.delete(BASE, ''), 'cookie: is null', 'empty name');
  throws(() => jar.set(BASE, 'x', 'y', { expires: 'tomorrow' }),
         'unable to parse "expires" date string "tomorrow": not a date like "Mon, 02 Jan 2006 15:04:05 GMT"', 'bad date');
  jar.clear(BASE);
  eq(jar.cookiesForURL(BASE), {}, 'cleared');

  http.get(BASE + '/set-cookie');
  eq(http.cookieJar().cookiesForURL(BASE), { session: ['abc'] }, 'VU jar kept the response cookie');
  eq(http.get(BASE + '/echo').json('cookie'), 'session=abc', 'VU jar sends it');
}
)");
  ASSERT_FALSE(error) << error_text(error);
}

// The VU's jar starts each iteration empty, unless the test keeps cookies between iterations.
TEST_F(HttpModuleScript, VuJarIsResetBetweenIterations) {
  const std::string code = R"(
export default function () {
  const had = http.cookieJar().cookiesForURL(BASE);
  if (__ITER === 1) {
    eq(had, KEPT ? { session: ['abc'] } : {}, 'second iteration');
    http.get(BASE + '/echo?checked');
  }
  http.get(BASE + '/set-cookie');
}
)";
  auto error = run("const KEPT = false;\n" + code, 2);
  ASSERT_FALSE(error) << error_text(error);
  error = run("const KEPT = true;\nexport const options = { noCookiesReset: true };\n" + code, 2);
  ASSERT_FALSE(error) << error_text(error);
  const auto seen = server.requests();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const SeenRequest& request) { return request.target == "/echo?checked"; }),
            2);
}

// Connections are kept across iterations, unless noVUConnectionReuse closes them between
// iterations; within an iteration they are reused either way.
TEST_F(HttpModuleScript, NoVuConnectionReuseClosesConnectionsBetweenIterations) {
  const std::string code = R"(
export default function () {
  http.get(BASE + '/hello');
  http.get(BASE + '/hello');
}
)";
  for (const bool closing : {false, true}) {
    const std::size_t before = server.requests().size();
    auto error = run(closing ? "export const options = { noVUConnectionReuse: true };\n" + code : code, 2);
    ASSERT_FALSE(error) << error_text(error);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 4);
    EXPECT_EQ(seen[before].connection, seen[before + 1].connection) << "within the first iteration";
    EXPECT_EQ(seen[before + 2].connection, seen[before + 3].connection) << "within the second iteration";
    EXPECT_EQ(seen[before + 1].connection != seen[before + 2].connection, closing) << "between iterations";
  }
}

// A refused connection is a response with status 0 and code 1212, or an exception for a request
// (or a batch member) that throws.
TEST_F(HttpModuleScript, NetworkFailureIsAResponseOrAnException) {
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  auto error = run("const CLOSED = 'http://127.0.0.1:" + std::to_string(closed_port) + "/';\n" + R"(
export default function () {
  const res = http.get(CLOSED);
  eq([res.status, res.error_code, res.error], [0, 1212, 'dial: connection refused'], 'refused');
  throws(() => http.get(CLOSED, { throw: true }), 'dial: connection refused', 'thrown');
  throws(() => http.batch([BASE + '/hello', ['GET', CLOSED, null, { throw: true }]]), 'dial: connection refused', 'batch');
}
)");
  ASSERT_FALSE(error) << error_text(error);
}

// A URL template names its requests with "${}" for each value, in the name and url tags; a URL
// with credentials, plain or written into a template, is named with them masked.
TEST_F(HttpModuleScript, UrlTemplateNamesTheRequest) {
  auto error = run(R"(
export default function () {
  const id = 'hello';
  const url = http.url`${BASE}/${id}`;
  eq(url.name, '${}/${}', 'name');
  eq(http.get(url).status, 200, 'sent');
  eq(http.get(http.url`${BASE}/hello?x=${1}`).status, 200, 'second');
  eq(http.get(BASE.replace('://', '://user:pass@') + '/hello').status, 200, 'with credentials');
  const hostPort = BASE.substring('http://'.length);
  const secret = http.url`http://user:secret@${hostPort}/hello`;
  eq(secret.name, 'http://****:****@${}/hello', 'template credentials masked');
  eq(http.get(secret).status, 200, 'sent with credentials');
  eq(http.get(http.url`http://user@${hostPort}/${'hello'}`).status, 200, 'user only');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  const auto requests = samples("http_reqs");
  ASSERT_EQ(requests.size(), 5U);
  EXPECT_EQ(requests[3].tags.at("name"), "http://****:****@${}/hello");
  EXPECT_EQ(requests[3].tags.at("url"), "http://****:****@${}/hello");
  EXPECT_EQ(requests[4].tags.at("name"), "http://****@${}/${}");
  EXPECT_EQ(requests[0].tags.at("name"), "${}/${}");
  EXPECT_EQ(requests[0].tags.at("url"), "${}/${}");
  EXPECT_EQ(requests[1].tags.at("name"), "${}/hello?x=${}");
  std::string masked = server.base_url();
  masked.replace(masked.find("://"), 3, "://****:****@");
  EXPECT_EQ(requests[2].tags.at("name"), masked + "/hello");
}

// The default rule fails a 404; expectedStatuses can accept it; null sends no http_req_failed at all.
TEST_F(HttpModuleScript, ExpectedStatusesDecideHttpReqFailed) {
  auto error = run(R"(
export default function () {
  const missing = http.get(BASE + '/missing');
  eq([missing.status, missing.error_code, missing.error], [404, 1404, ''], 'a 404');
  http.get(BASE + '/missing', { responseCallback: http.expectedStatuses(200, { min: 404, max: 404 }) });
  http.setResponseCallback(http.expectedStatuses(404));
  http.get(BASE + '/hello');
  http.setResponseCallback(null);
  http.get(BASE + '/missing');
}
)");
  ASSERT_FALSE(error) << error_text(error);
  const auto failed = samples("http_req_failed");
  ASSERT_EQ(failed.size(), 3U);
  EXPECT_EQ(failed[0].value, 1);
  EXPECT_EQ(failed[0].tags.at("expected_response"), "false");
  EXPECT_EQ(failed[1].value, 0);
  EXPECT_EQ(failed[2].value, 1);
  const auto requests = samples("http_reqs");
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[1].tags.at("expected_response"), "true");
  EXPECT_EQ(requests[2].tags.at("expected_response"), "false");
  EXPECT_EQ(requests[3].tags.count("expected_response"), 0U);
}

}  // namespace
}  // namespace vexa::js
