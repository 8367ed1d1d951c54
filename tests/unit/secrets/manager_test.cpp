#include "secrets/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/secret_values.h"

namespace vexa::secrets {
namespace {

// Answers "KEY-from-NAME" (or an error for the key "missing", or blanks for "blank") and counts
// how often it was asked.
class CountingSource final : public Source {
 public:
  explicit CountingSource(std::string name) : m_name(std::move(name)) {}
  std::string description() const override { return "counting"; }
  base::Result<std::string> get(const std::string& key) override {
    ++asked;
    if (key == "missing") return base::fail("no value");
    if (key == "blank") return std::string(" \t ");
    return key + "-from-" + m_name;
  }
  std::atomic<int> asked{0};

 private:
  std::string m_name;
};

// A key read twice asks its source once, also through the "default" name of the same source; values
// go to the redaction hook and the process's list, blank ones to neither.
TEST(SecretsManager, CachesAndRegistersValues) {
  auto first = std::make_shared<CountingSource>("first");
  auto second = std::make_shared<CountingSource>("second");
  auto hook = std::make_shared<log::RedactionHook>();
  Manager manager({{"first", first}, {"default", first}, {"second", second}}, hook);

  EXPECT_EQ(manager.get("default", "k9-manager-test").value(), "k9-manager-test-from-first");
  EXPECT_EQ(manager.get("first", "k9-manager-test").value(), "k9-manager-test-from-first");
  EXPECT_EQ(manager.get("default", "k9-manager-test").value(), "k9-manager-test-from-first");
  EXPECT_EQ(first->asked, 1);
  EXPECT_EQ(manager.get("second", "k9-manager-test").value(), "k9-manager-test-from-second");
  EXPECT_EQ(second->asked, 1);

  EXPECT_TRUE(hook->active());
  EXPECT_TRUE(base::process_secret_values().found_in("x k9-manager-test-from-second y"));
  EXPECT_EQ(base::redact_secrets("<k9-manager-test-from-first>"), "<***SECRET_REDACTED***>");

  // Errors come back unchanged and are not cached.
  EXPECT_EQ(manager.get("first", "missing").error().message(), "no value");
  EXPECT_EQ(manager.get("first", "missing").error().message(), "no value");
  EXPECT_EQ(first->asked, 3);
  EXPECT_EQ(manager.get("third", "k").error().message(), R"(no secret source with name "third" is configured)");

  auto blank_hook = std::make_shared<log::RedactionHook>();
  Manager blanks({{"only", first}}, blank_hook);
  EXPECT_EQ(blanks.get("only", "blank").value(), " \t ");
  EXPECT_FALSE(blank_hook->active());
}

// With no sources every read fails the same way.
TEST(SecretsManager, NoSources) {
  Manager manager({}, nullptr);
  EXPECT_FALSE(manager.has_sources());
  EXPECT_EQ(manager.get("default", "k").error().message(), "no secret sources are configured");
  EXPECT_EQ(manager.get("other", "k").error().message(), "no secret sources are configured");
}

}  // namespace
}  // namespace vexa::secrets
