/*
 * Runs the binary with its web dashboard on and lets a Node.js script drive Chromium through the
 * live page and the exported report. Requests counted by the fixture server become the run's
 * metrics, then figures on the page, and return as one JSON object on the script's standard output
 * for the test to compare. Order matters: the run starts first because the page's address is read
 * from its output, and the browser must arrive while the run still adds points.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "base/child_process.h"
#include "e2e/e2e_support.h"
#include "support/http_fixture_server.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

// puppeteer-core brings no browser of its own, so the script is handed this path; the test skips
// when nothing exists there.
constexpr const char* k_chromium = "/usr/bin/chromium";

// Drives Chromium with puppeteer-core: the live page of a running test must draw snapshots as they
// come, and the exported report, opened from file:// with every network request refused, must show
// the same final figures and the same number of points. Prints what it saw as JSON.
constexpr std::string_view k_browser_check = R"JS(
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const [modules, chromium, url, report, screenshots] = process.argv.slice(2);
const puppeteer = createRequire(join(modules, 'noop.js'))('puppeteer-core');

async function points(page) {
  return page.$eval('#chart-request-rate', (element) => Number(element.dataset.points));
}
async function figures(page) {
  return page.$$eval('.figure', (elements) =>
    Object.fromEntries(elements.map((element) => [element.id, element.querySelector('.value').textContent])));
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
const result = {};
try {
  const live = await browser.newPage();
  await live.goto(url);
  await live.waitForFunction(() => Number(document.querySelector('#chart-request-rate')?.dataset.points) >= 1,
                             { timeout: 30000 });
  const first = await points(live);
  await live.waitForFunction((seen) => Number(document.querySelector('#chart-request-rate').dataset.points) > seen,
                             { timeout: 30000 }, first);
  result.livePointsWhileRunning = [first, await points(live)];
  if (screenshots) await live.screenshot({ path: join(screenshots, 'live.png'), fullPage: true });
  await live.waitForFunction(() => document.body.dataset.state === 'stopped', { timeout: 60000 });
  result.live = { points: await points(live), figures: await figures(live) };

  for (let waited = 0; !existsSync(report) && waited < 300; waited += 1) await new Promise((r) => setTimeout(r, 100));
  const offline = await browser.newPage();
  await offline.setOfflineMode(true);
  await offline.setRequestInterception(true);
  result.refusedRequests = [];
  offline.on('request', (request) => {
    if (request.url().startsWith('file:') || request.url().startsWith('data:')) {
      request.continue();
    } else {
      result.refusedRequests.push(request.url());
      request.abort();
    }
  });
  await offline.goto(`file://${report}`);
  await offline.waitForFunction(() => document.body.dataset.state === 'report', { timeout: 30000 });
  result.report = { points: await points(offline), figures: await figures(offline) };
  if (screenshots) await offline.screenshot({ path: join(screenshots, 'report.png'), fullPage: true });
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
)JS";

// For /b/src/vexa the two parent_path() calls give /b/src and then /b, so the result is
// /b/dashboard-ui/node_modules. The script passes a path below it to createRequire, which takes
// only absolute paths, so VEXA_BINARY has to be absolute too.
std::filesystem::path dashboard_node_modules() {
  // The binary is <build>/src/vexa; scripts/setup installs the packages into <build>/dashboard-ui.
  return std::filesystem::path(VEXA_BINARY).parent_path().parent_path() / "dashboard-ui" / "node_modules";
}

// A real browser opens the live dashboard of a running test and sees its charts update, then opens
// the exported report offline and sees the same final figures. VEXA_DASHBOARD_SCREENSHOTS names a
// folder to keep screenshots of both in.
TEST(DashboardEndToEnd, BrowserSeesLiveChartsAndOfflineReport) {
  // The probes come before the server and the run are started, so a machine without the tools
  // skips at once.
  if (!std::filesystem::exists(k_chromium)) GTEST_SKIP() << "Chromium is not installed";
  auto node = base::run_child_process({"node", "--version"}, "");
  if (!node || node->exit_status != 0) GTEST_SKIP() << "Node.js is not installed";
  // Looks for the package itself, since node_modules may exist without it.
  if (!std::filesystem::exists(dashboard_node_modules() / "puppeteer-core" / "package.json")) {
    GTEST_SKIP() << "puppeteer-core is not installed (run scripts/setup)";
  }

  // Declared before the run and so destroyed after it: when an assertion returns early, the VUs do
  // not lose their target first.
  test_support::HttpFixtureServer server;
  server.respond("/hit", {.body = "ok"});
  TemporaryDirectory directory;
  const std::string script = directory.write(
      "script.js",
      "import http from 'vexa/http';\nimport { check, sleep } from 'vexa';\n"
      // Long enough that a browser started late on a loaded machine still sees several live periods.
      "export const options = { vus: 2, duration: '15s', thresholds: { http_req_duration: ['p(95)<1000'] } };\n"
      "export default function () {\n"
      "  check(http.get(__ENV.TARGET), { 'status is 200': (r) => r.status === 200 });\n  sleep(0.02);\n}\n");
  const std::string report = (directory.path() / "report.html").string();
  // A 1s period over 15s gives about fifteen snapshots, which leaves a slow browser several to
  // watch arriving.
  RunningVexa vexa({"run", "--no-usage-report", "-e", "TARGET=" + server.base_url() + "/hit", "--out",
                    "web-dashboard=port=0&period=1s&export=" + report, script},
                   directory.path());
  // The banner names the port that port 0 picked.
  std::smatch found;
  const std::regex address(R"(web-dashboard (http://127\.0\.0\.1:[0-9]+))");
  // std::smatch keeps iterators into the searched string, so banner lives outside the loop and
  // must not change after a match: found[1] is still read when the browser is started.
  std::string banner;
  // At most 600 looks, 50ms apart. Only the sleeps are counted, so the real wait can be somewhat
  // longer than 30s.
  for (auto waited = 0ms; waited < 30s; waited += 50ms) {
    banner = vexa.stdout_so_far();
    if (std::regex_search(banner, found, address)) break;
    std::this_thread::sleep_for(50ms);
  }
  // A failed search leaves found empty, so this catches a banner that did not come in time.
  ASSERT_FALSE(found.empty()) << banner;

  // The .mjs ending makes Node.js load the file as an ES module, which its import statements and
  // top-level await need.
  const std::string driver = directory.write("browser_check.mjs", std::string(k_browser_check));
  // Null when the variable is unset; a std::string must not be built from null, hence the choice
  // in the argument list below.
  const char* screenshots = std::getenv("VEXA_DASHBOARD_SCREENSHOTS");
  // The order must match what the script unpacks from process.argv.slice(2): modules, chromium,
  // url, report, screenshots.
  auto checked = base::run_child_process({"node", driver, dashboard_node_modules().string(), k_chromium,
                                          found[1].str() + "/", report, screenshots != nullptr ? screenshots : ""},
                                         "", {.timeout = std::chrono::seconds(120)});
  // The run is judged before the browser's result, so a failed run is reported with its own
  // stderr.
  const Finished finished = vexa.wait(60s);
  ASSERT_EQ(finished.exit_status, 0) << finished.stderr_text;
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_EQ(checked->exit_status, 0) << checked->stderr_text;
  // Parses the whole output, so the script may print nothing besides its final JSON.
  const auto seen = nlohmann::json::parse(checked->stdout_text);

  // Two counts from the same page, the second read after waiting for more points than the first,
  // such as 2 and then 3.
  const auto& running = seen["livePointsWhileRunning"];
  EXPECT_LT(running[0].get<int>(), running[1].get<int>()) << "the live charts did not update";
  EXPECT_GE(seen["live"]["points"].get<int>(), 4);
  // Both sides were read once their page had reached its last state, "stopped" or "report".
  EXPECT_EQ(seen["report"]["points"], seen["live"]["points"]);
  EXPECT_EQ(seen["report"]["figures"], seen["live"]["figures"]);
  EXPECT_TRUE(seen["live"]["figures"].contains("figure-http_reqs-count")) << seen.dump();
  // The figure is compared as text, so 1200 requests must show as "1200" without separator or
  // unit. Nothing but the script may call this server, or the counts differ.
  EXPECT_EQ(seen["live"]["figures"]["figure-http_reqs-count"], std::to_string(server.requests().size()));
  // The script lets file: and data: requests through and lists each other one here, so the report
  // must carry all it needs.
  EXPECT_TRUE(seen["refusedRequests"].empty()) << seen["refusedRequests"].dump();
}

}  // namespace
}  // namespace vexa::e2e
