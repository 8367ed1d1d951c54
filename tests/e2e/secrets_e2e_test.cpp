#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/node_server.h"

namespace vexa::e2e {
namespace {

// The three secrets, one per source; none may appear anywhere the run writes.
constexpr const char* k_file_secret = "FileSecret-7d41e9";
constexpr const char* k_mock_secret = "MockSecret-0b62fa";
constexpr const char* k_url_secret = "UrlSecret-c83a05";

// Serves the URL source's secrets (/secret/KEY) and answers anything else with 200, so the script's
// request succeeds.
constexpr const char* k_server = R"(
const http = require('http');
const server = http.createServer((req, res) => {
  if (req.url === '/secret/api') return res.end('UrlSecret-c83a05');
  res.end('ok');
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

// Reads a secret from each source (the default one too), a missing key and an unreachable source,
// then does everything that could leak them: logs, tags a request and a metric, names a check and a
// group (which the REST API shows), throws, and returns them from handleSummary.
constexpr const char* k_script = R"(
import secrets from 'vexa/secrets';
import http from 'vexa/http';
import { Counter } from 'vexa/metrics';
import { check, group, sleep } from 'vexa';

const fromFile = await secrets.source('files').get('token');
const fromDefault = await secrets.get('other');
const counter = new Counter('secret_counter');
export const options = { iterations: 1, vus: 1 };

const failure = async (promise) => {
  try { await promise; } catch (e) { return String(e); }
  return '(resolved)';
};

export default async function () {
  const fromUrl = await secrets.source('remote').get('api');
  console.log(`results: missing=${await failure(secrets.get('nope'))} down=${await failure(secrets.source('down').get('k'))}`);
  console.log(`lengths: ${fromFile.length} ${fromDefault.length} ${fromUrl.length}`);
  console.log(`all three: ${fromFile} ${fromDefault} ${fromUrl}`);
  console.error(`on standard error: ${fromFile}`);
  counter.add(1, { secret: fromUrl, other: fromDefault });
  http.get(`${__ENV.TARGET}/echo?token=${fromFile}`, { tags: { name: `named ${fromUrl}` } });
  group(`group ${fromDefault}`, () => check(fromFile, { [`check ${fromFile}`]: () => true }));
  // The test asks the REST API meanwhile.
  sleep(3);
  throw new Error(`thrown with ${fromUrl}`);
}

export function handleSummary(data) {
  return {
    stdout: `summary for ${fromFile} ${fromDefault}\n`,
    'summary.json': JSON.stringify(data) + fromFile,
  };
}
)";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// A script that prints, logs, tags, throws and returns its secrets leaks them nowhere: not on
// standard output or error, in the log file, the JSON and CSV outputs or the summary file; each of
// those shows the redaction text instead. Two sources with a default, a missing key and an
// unreachable source behave as the script expects.
TEST(SecretsEndToEnd, SecretsLeakNowhere) {
  if (!test_support::NodeServer::available()) GTEST_SKIP() << "node is not installed";
  test_support::NodeServer server(k_server);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  TemporaryDirectory directory;
  const std::string script = directory.write("secrets.js", k_script);
  const std::string secrets_file = directory.write("secrets.txt", std::string("token=") + k_file_secret + "\n");
  ASSERT_EQ(::chmod(secrets_file.c_str(), 0600), 0);

  const int api_port = free_port();
  RunningVexa vexa({"run", "--no-usage-report", "--log-output=file=run.log", "--address",
                    "127.0.0.1:" + std::to_string(api_port), "-e", "TARGET=" + base, "--out", "json=out.json", "--out",
                    "csv=out.csv", "--secret-source=file=name=files,secrets.txt", "--secret-source",
                    std::string("mock=name=mocks,default,other=") + k_mock_secret,
                    "--secret-source=url=name=remote,urlTemplate=" + base + "/secret/{key}",
                    "--secret-source=url=name=down,maxRetries=0,timeout=2s,urlTemplate=http://127.0.0.1:" +
                        std::to_string(free_port()) + "/{key}",
                    script},
                   directory.path());
  // The group tree, once the iteration has named its group.
  const std::string api = "http://127.0.0.1:" + std::to_string(api_port);
  std::string groups_answer;
  for (int attempt = 0; attempt < 100 && groups_answer.find("group ") == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto answer = http_request("GET", api + "/v1/groups")) groups_answer = answer->body;
  }
  const Finished finished = vexa.wait();
  EXPECT_EQ(finished.exit_status, 0) << finished.stdout_text << finished.stderr_text;
  EXPECT_NE(groups_answer.find("group ***SECRET_REDACTED***"), std::string::npos) << groups_answer;

  const std::string log = read_file(directory.path() / "run.log");
  const std::vector<std::pair<std::string, std::string>> places = {
      {"groups from the API", groups_answer},
      {"stdout", finished.stdout_text},
      {"stderr", finished.stderr_text},
      {"log file", log},
      {"json output", read_file(directory.path() / "out.json")},
      {"csv output", read_file(directory.path() / "out.csv")},
      {"summary file", read_file(directory.path() / "summary.json")},
  };
  for (const auto& [place, text] : places) {
    // Everything is logged to the file, so standard error may stay empty.
    if (place != "stderr") EXPECT_FALSE(text.empty()) << place;
    for (const char* secret : {k_file_secret, k_mock_secret, k_url_secret}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << place << " shows " << secret << ":\n" << text;
    }
    if (place != "stderr") EXPECT_NE(text.find("***SECRET_REDACTED***"), std::string::npos) << place << ":\n" << text;
  }
  EXPECT_NE(log.find("lengths: 17 17 16"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(missing=Error: no value down=Error: failed to get secret: )"), std::string::npos) << log;
  EXPECT_NE(log.find("thrown with ***SECRET_REDACTED***"), std::string::npos) << log;
  EXPECT_NE(finished.stdout_text.find("summary for ***SECRET_REDACTED*** ***SECRET_REDACTED***"), std::string::npos)
      << finished.stdout_text;
}

}  // namespace
}  // namespace vexa::e2e
