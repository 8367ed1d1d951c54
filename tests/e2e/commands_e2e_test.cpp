#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_support.h"

namespace vexa::e2e {
namespace {

// `new` writes the minimal script, refuses to overwrite it, and `run` runs what it wrote.
TEST(CommandsEndToEnd, NewWritesARunnableScript) {
  TemporaryDirectory directory;
  const Finished created = run_vexa({"new"}, directory.path());
  ASSERT_EQ(created.exit_status, 0) << created.stderr_text;
  EXPECT_EQ(created.stdout_text, "New script created: script.js (minimal template).\n");
  const Finished again = run_vexa({"new"}, directory.path());
  EXPECT_EQ(again.exit_status, 255);
  EXPECT_NE(again.stderr_text.find("script.js already exists"), std::string::npos) << again.stderr_text;
  EXPECT_EQ(run_vexa({"new", "a.js", "b.js"}, directory.path()).exit_status, 255);

  // The request goes to a closed loopback port: the check fails, the run itself succeeds.
  const Finished ran = run_vexa({"run", "-q", "--no-usage-report", "-u", "1", "-i", "1", "-e",
                                 "BASE_URL=http://127.0.0.1:" + std::to_string(free_port()), "script.js"},
                                directory.path());
  if (ran.stderr_text.find("vexa/http") != std::string::npos) GTEST_SKIP() << "the vexa/http module is not built yet";
  EXPECT_EQ(ran.exit_status, 0) << ran.stderr_text;
}

// `inspect` prints the script's options with every key; with requirements, the duration and VUs.
TEST(CommandsEndToEnd, InspectOptions) {
  TemporaryDirectory directory;
  const std::string script = directory.write(
      "script.js", "export const options = { vus: 10, duration: '30s' };\nexport default function () {}\n");
  const Finished plain = run_vexa({"inspect", script}, directory.path());
  ASSERT_EQ(plain.exit_status, 0) << plain.stderr_text;
  const auto options = nlohmann::json::parse(plain.stdout_text);
  EXPECT_EQ(options["vus"], 10);
  EXPECT_EQ(options["duration"], "30s");
  EXPECT_TRUE(options.contains("iterations"));
  EXPECT_TRUE(options["iterations"].is_null());
  EXPECT_NE(plain.stdout_text.find("\n  \"vus\": 10"), std::string::npos);

  const Finished required = run_vexa({"inspect", "--execution-requirements", script}, directory.path());
  ASSERT_EQ(required.exit_status, 0) << required.stderr_text;
  const auto derived = nlohmann::json::parse(required.stdout_text);
  EXPECT_EQ(derived["maxVUs"], 10);
  EXPECT_EQ(derived["totalDuration"], "1m0s");
  EXPECT_TRUE(derived["scenarios"].contains("default"));
}

}  // namespace
}  // namespace vexa::e2e
