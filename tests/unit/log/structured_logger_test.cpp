#include "log/structured_logger.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

namespace vexa::log {
namespace {

// Logs into a temporary file and reads back what a user would see.
class LoggerOutput {
 public:
  LoggerOutput() : m_file(std::tmpfile()) {
    writer = std::make_shared<ConsoleWriter>(fileno(m_file), std::make_shared<std::mutex>(), false);
  }
  ~LoggerOutput() { std::fclose(m_file); }
  std::string text() const {
    std::string text(1 << 16, '\0');
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fileno(m_file), text.data(), text.size(), 0))));
    return text;
  }
  std::shared_ptr<ConsoleWriter> writer;

 private:
  FILE* m_file;
};

// The text format: time, level, message, then fields sorted, quoted only when needed.
TEST(StructuredLogger, TextFormat) {
  LoggerOutput output;
  StructuredLogger logger(output.writer, LogLevel::info);
  logger.info("Created event subscription",
              {{"zeta", std::int64_t{3}}, {"path", "/a/b.js"}, {"msg", "shadow"}, {"hint", "two words"}, {"ok", true}});
  const std::string line = output.text();
  std::regex shape(
      R"re(time="?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"? level=info msg="Created event subscription" )re"
      R"re(fields\.msg=shadow hint="two words" ok=true path=/a/b\.js zeta=3\n)re");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

// Entries below the level are dropped; raising the level to debug lets them through.
TEST(StructuredLogger, LevelFiltering) {
  LoggerOutput output;
  StructuredLogger logger(output.writer, LogLevel::info);
  logger.debug("hidden");
  logger.set_level(LogLevel::debug);
  logger.debug("shown");
  logger.trace("also hidden");
  const std::string text = output.text();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("msg=shown"), std::string::npos);
}

// The JSON format holds the fields and the fixed keys; raw writes the message alone.
TEST(StructuredLogger, JsonAndRawFormats) {
  LoggerOutput output;
  StructuredLogger logger(output.writer, LogLevel::info);
  logger.set_format(LogFormat::json, false);
  logger.warning("slow", {{"level", "x"}, {"ms", 1.5}});
  logger.set_format(LogFormat::raw, false);
  logger.info("plain line");
  const std::string text = output.text();
  auto first_line_end = text.find('\n');
  auto object = nlohmann::json::parse(text.substr(0, first_line_end));
  EXPECT_EQ(object["level"], "warning");
  EXPECT_EQ(object["msg"], "slow");
  EXPECT_EQ(object["fields.level"], "x");
  EXPECT_EQ(object["ms"], 1.5);
  EXPECT_EQ(text.substr(first_line_end + 1), "plain line\n");
}

// Level names parse without regard to case, and "warn" is a warning.
TEST(StructuredLogger, ParseLevel) {
  EXPECT_EQ(parse_log_level("WARN"), LogLevel::warning);
  EXPECT_EQ(parse_log_level("Debug"), LogLevel::debug);
  EXPECT_FALSE(parse_log_level("loud").has_value());
}

}  // namespace
}  // namespace vexa::log
