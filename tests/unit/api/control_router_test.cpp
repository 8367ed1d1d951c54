/*
 * Checks the control API by calling ControlRouter::handle directly and comparing status, content
 * type and body. The fixture wires a surface to a metrics engine, a controllable runner and a
 * fixed group tree, and its request helper builds a new router for each call. What one request
 * changes must therefore live in the surface or the objects behind it for the next request to see
 * it. GoogleTest builds a new fixture for each test, so such changes do not carry over between
 * tests.
 */
#include "api/control_router.h"

#include <gtest/gtest.h>

#include "api/documents.h"
#include "api_fixture.h"
#include "base/exit_code.h"

namespace vexa::api {
namespace {

struct RouterFixture : public ::testing::Test {
  RouterFixture() {
    // No scheduler is set on the surface, which StatusWithoutScheduler relies on. The surface
    // points at sibling members, so they are declared before it and outlive it.
    surface.run = scheduler::new_test_run_context(base::Context::background(), logger);
    surface.samples = &samples;
    surface.engine = &metrics.engine;
    surface.runner = &runner;
    surface.groups = [] { return testing::sample_group_tree(); };
  }
  ApiResponse request(std::string method, std::string target, std::string body = "",
                      Profiling profiling = Profiling::disabled) {
    // The fourth request field, left empty here, carries an error from reading the body;
    // PatchErrors fills it.
    ControlRouter router(surface, profiling);
    return router.handle({std::move(method), std::move(target), std::move(body), ""}, base::Context::background());
  }
  nlohmann::json json_of(const ApiResponse& response) { return nlohmann::json::parse(response.body); }

  base::NullLogger logger;
  testing::EngineWithOneMetric metrics;
  testing::SetupOnlyRunner runner;
  // The member metrics above does not hide the namespace here, because a name before :: is looked
  // up among namespaces, types and templates only.
  metrics::SampleQueue samples{10};
  ControlSurface surface;
};

// Metrics: the list holds the observed metrics; one is found by its (escaped) name; an unknown one is 404.
TEST_F(RouterFixture, Metrics) {
  auto list = request("GET", "/v1/metrics");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.content_type, "application/json; charset=utf-8");
  std::set<std::string> names;
  // The parsed document is kept in a variable because the loop walks a reference into it, which a
  // temporary might not outlive.
  const auto listed = json_of(list);
  for (const auto& metric : listed["data"]) names.insert(metric["id"].get<std::string>());
  // The extra parentheses keep the macro from splitting the braced list at its commas. my_trend is
  // listed along with its submetric, although it has no threshold of its own.
  EXPECT_EQ(names, (std::set<std::string>{"my_counter", "my_trend", "my_trend{kind:a}"}));

  // %7B and %7D are the escaped braces, so this asks for my_trend{kind:a}.
  auto one = json_of(request("GET", "/v1/metrics/my_trend%7Bkind:a%7D"));
  EXPECT_EQ(one["data"]["attributes"]["type"], "trend");
  EXPECT_EQ(one["data"]["attributes"]["contains"], "time");
  EXPECT_TRUE(one["data"]["attributes"]["tainted"].is_null());
  EXPECT_TRUE(one["data"]["attributes"]["sample"].contains("p(95)"));

  auto missing = request("GET", "/v1/metrics/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body,
            R"({"errors":[{"status":"404","title":"Not Found","detail":"No metric with that ID was found"}]})");
}

// Groups are found by id with their parent; an unknown id is 404.
TEST_F(RouterFixture, Groups) {
  auto child = json_of(request("GET", "/v1/groups/grandchild-id"));
  EXPECT_EQ(child["data"]["attributes"]["name"], "form");
  EXPECT_EQ(child["data"]["relationships"]["parent"]["data"]["id"], "child-id");
  // The list is flat: the root, login, form and second make 4, whatever their depth.
  EXPECT_EQ(json_of(request("GET", "/v1/groups"))["data"].size(), 4U);
  auto missing = request("GET", "/v1/groups/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_of(missing)["errors"][0]["detail"], "No group with that ID was found");
}

// Setup data: empty at first, replaced by PUT, cleared by an empty PUT, refused when not JSON, run by POST.
TEST_F(RouterFixture, SetupData) {
  auto empty = request("GET", "/v1/setup");
  EXPECT_EQ(empty.content_type, "application/json");
  EXPECT_EQ(empty.body, R"({"data":{"type":"setupData","id":"default","attributes":{}}})");

  EXPECT_EQ(request("PUT", "/v1/setup", R"({"v":1})").body,
            R"({"data":{"type":"setupData","id":"default","attributes":{"data":{"v":1}}}})");
  auto bad = request("PUT", "/v1/setup", "{nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json_of(bad)["errors"][0]["title"], "Error parsing request body");
  // The refused body left the earlier value in place, so this check has to stay between the valid
  // PUT and the empty one.
  EXPECT_EQ(runner.setup_data(), R"({"v":1})");
  request("PUT", "/v1/setup", "");
  EXPECT_FALSE(runner.setup_data().has_value());

  // on_setup is still unset here, so the runner stores its default data and the answer carries it.
  // The failing function is installed only after this.
  EXPECT_EQ(json_of(request("POST", "/v1/setup"))["data"]["attributes"]["data"]["from"], "setup");
  runner.on_setup = [](const base::Context&) { return base::Status(base::fail("setup threw")); };
  auto failed = request("POST", "/v1/setup");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(error_document_text(failed.body).value(), "Error executing setup: setup threw");

  EXPECT_EQ(request("POST", "/v1/teardown").status, 200);
  runner.teardown_result = base::fail("teardown threw");
  EXPECT_EQ(error_document_text(request("POST", "/v1/teardown").body).value(),
            "Error executing teardown: teardown threw");
}

// PATCH stopped aborts the run with exit code 103; the answer is the fresh status with "stopped".
TEST_F(RouterFixture, PatchStoppedAbortsTheRun) {
  auto response = request("PATCH", "/v1/status", R"({"data":{"attributes":{"stopped":true}}})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(json_of(response)["data"]["attributes"]["stopped"], true);
  auto reason = scheduler::cancel_reason_if_test_aborted(surface.run);
  // ASSERT ends the test when no reason was recorded, since the lines below dereference the
  // optional.
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(reason->message(), "test run stopped from REST API");
  EXPECT_EQ(reason->exit_code(), base::ExitCode::engine_stopped);
  EXPECT_EQ(reason->abort_reason(), base::AbortReason::user_stop);
}

// Bad PATCH bodies and VU changes get their error documents and change nothing.
TEST_F(RouterFixture, PatchErrors) {
  auto malformed = request("PATCH", "/v1/status", "{");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(json_of(malformed)["errors"][0]["title"], "Invalid data");
  auto vus = request("PATCH", "/v1/status", R"({"data":{"attributes":{"vus":10}}})");
  EXPECT_EQ(vus.status, 500);
  EXPECT_EQ(error_document_text(vus.body).value(),
            "Execution config error: live VU configuration updates are not supported");
  // Built by hand because request() has no parameter for a body read error.
  ControlRouter router(surface, Profiling::disabled);
  auto too_large =
      router.handle({"PATCH", "/v1/status", "", "http: request body too large"}, base::Context::background());
  EXPECT_EQ(json_of(too_large)["errors"][0]["title"], "Couldn't read request");
  // The stop request in PatchStoppedAbortsTheRun aborts this same kind of run, so an unfinished
  // context shows that none of the three refused requests did.
  EXPECT_FALSE(surface.run.context.is_done());
}

// Routes outside the documents: wrong methods, unknown /v1 paths, ping, the fallback and the profiler switch.
TEST_F(RouterFixture, OtherRoutes) {
  auto wrong_method = request("DELETE", "/v1/status");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body, "");
  EXPECT_EQ(request("POST", "/v1/metrics").status, 405);
  EXPECT_EQ(request("GET", "/v1/teardown").status, 405);
  EXPECT_EQ(request("GET", "/v1/nothing").status, 404);
  // Outside /v1 an unknown path is answered with "ok" instead of 404, and a query string does not
  // change that. Streaming the path into the check names the failing one.
  for (const char* path : {"/ping", "/", "/whatever?x=1"}) {
    auto ok = request("GET", path);
    EXPECT_EQ(ok.status, 200) << path;
    EXPECT_EQ(ok.body, "ok") << path;
    EXPECT_EQ(ok.content_type, "text/plain; charset=utf-8");
  }
  EXPECT_EQ(request("GET", "/debug/pprof/").body,
            "To enable profiling, please run vexa with the --profiling-enabled flag");
  // A new router for each request lets one test try both profiler settings on the same surface.
  EXPECT_NE(request("GET", "/debug/pprof/", "", Profiling::enabled).body.find("threads"), std::string::npos);
  EXPECT_NE(request("GET", "/metrics").body.find("process_resident_memory_bytes "), std::string::npos);
  EXPECT_TRUE(json_of(request("GET", "/debug/vars/"))["process"].contains("threads"));
}

// Without a scheduler the status has no VU figures and pausing is refused.
TEST_F(RouterFixture, StatusWithoutScheduler) {
  // auto copies the attributes out of the parsed temporary, so status stays valid on the lines
  // below.
  auto status = json_of(request("GET", "/v1/status"))["data"]["attributes"];
  EXPECT_TRUE(status["vus"].is_null());
  EXPECT_EQ(status["stopped"], false);
  EXPECT_EQ(request("PATCH", "/v1/status", R"({"data":{"attributes":{"paused":false}}})").status, 500);
}

}  // namespace
}  // namespace vexa::api
