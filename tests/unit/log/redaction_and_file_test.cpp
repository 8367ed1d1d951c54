/*
 * Checks that registered secrets are masked on every output path and that the file destination
 * opens, filters and appends as configured. Entries go through a structured logger to a console
 * writer over a temporary file, to a log file, or to a hook that formats them and writes to a file
 * system. Most file tests use an in-memory file system, and the last one needs the real disk for
 * permissions. Destinations are stopped before a hook's file is read, so that pending lines have
 * been written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/memory_file_system.h"
#include "base/os_file_system.h"
#include "log/file_hook.h"
#include "log/redaction_hook.h"
#include "log/structured_logger.h"
#include "log_test_output.h"

namespace vexa::log {
namespace {

std::shared_ptr<StructuredLogger> text_logger(std::shared_ptr<ConsoleWriter> writer) {
  return std::make_shared<StructuredLogger>(std::move(writer), LogLevel::info);
}

// A registered secret is replaced in the message, field names and text values; numbers stay.
TEST(Redaction, ReplacesSecretsEverywhere) {
  LogTestOutput output;
  auto logger = text_logger(output.writer);
  logger->redaction().add_secret("hunter2");
  // A secret of blanks must leave the output alone: the expected texts below keep their ordinary
  // spaces.
  logger->redaction().add_secret("   ");
  // The secret appears inside the message, inside a value and as a whole field name, next to a
  // number that must come through unchanged.
  logger->info("password hunter2 used", {{"token", "Bearer hunter2"}, {"hunter2", "name"}, {"count", std::int64_t{7}}});
  const std::string text = output.text();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("msg=\"password ***SECRET_REDACTED*** used\""), std::string::npos) << text;
  EXPECT_NE(text.find("***SECRET_REDACTED***=name"), std::string::npos) << text;
  EXPECT_NE(text.find("count=7"), std::string::npos) << text;
  EXPECT_NE(text.find("token=\"Bearer ***SECRET_REDACTED***\""), std::string::npos) << text;
}

// The secret reaches neither the JSON format, nor the fallback or file loggers sharing the
// redaction, nor a file destination.
TEST(Redaction, EveryDestination) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char directory_template[] = "/tmp/vexa_redaction_XXXXXX";
  const std::string directory = ::mkdtemp(directory_template);
  LogTestOutput console;
  LogTestOutput fallback_output;
  auto logger = text_logger(console.writer);
  logger->set_format(LogFormat::json, false);
  auto fallback = text_logger(fallback_output.writer);
  // The redaction is shared before the secret is added, so this also proves that the loggers use
  // one common set and not a copy taken at this moment.
  fallback->share_redaction(logger->redaction_hook());
  logger->redaction().add_secret("s3cr3t");

  auto console_file =
      open_file_logger(directory + "/console.log", LogFormat::text, LogLevel::info, logger->redaction_hook());
  ASSERT_TRUE(console_file.has_value()) << console_file.error().message();

  auto file_system = std::make_shared<base::MemoryFileSystem>();
  // The hook refuses a path whose directory does not exist, so the directory is made first.
  ASSERT_TRUE(file_system->make_directories("/work"));
  auto hook = file_hook_from_config_line(
      file_system, [] { return base::Result<std::string>("/work"); }, fallback,
      [logger](const LogEntry& entry) { return logger->format(entry); }, "file=out.log");
  ASSERT_TRUE(hook.has_value()) << hook.error().message();

  auto file_logger = text_logger(console.writer);
  file_logger->share_redaction(logger->redaction_hook());
  file_logger->add_destination(*hook);

  // The element type is spelled out so that the different logger pointers convert to the common
  // base.
  for (base::Logger* target :
       std::initializer_list<base::Logger*>{logger.get(), fallback.get(), console_file->get(), file_logger.get()}) {
    target->info("the key is s3cr3t", {{"key", "s3cr3t!"}});
  }
  ASSERT_TRUE(file_logger->stop_destinations(std::chrono::seconds(5)));
  // This resets the pointer held inside the result, which gives up the file logger before its file
  // is read back.
  console_file->reset();

  auto file_text = file_system->read_file("/work/out.log");
  ASSERT_TRUE(file_text.has_value());
  FILE* written = std::fopen((directory + "/console.log").c_str(), "r");
  ASSERT_NE(written, nullptr);
  std::string console_file_content(4096, '\0');
  // The buffer is cut to the bytes actually read, so no padding zeros remain in the text.
  console_file_content.resize(std::fread(console_file_content.data(), 1, console_file_content.size(), written));
  std::fclose(written);
  // The file goes first because rmdir removes only empty directories.
  std::remove((directory + "/console.log").c_str());
  ::rmdir(directory.c_str());

  for (const std::string& text : {console.text(), fallback_output.text(), console_file_content, *file_text}) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("the key is ***SECRET_REDACTED***"), std::string::npos) << text;
  }
}

// The file destination appends formatted lines at its levels only, to a file under the working
// directory, and keeps what the file held before.
TEST(FileHook, AppendsAtConfiguredLevels) {
  auto file_system = std::make_shared<base::MemoryFileSystem>();
  ASSERT_TRUE(file_system->make_directories("/work/logs"));
  ASSERT_TRUE(file_system->write_file("/work/logs/run.log", "earlier\n"));
  LogTestOutput fallback_output;
  auto fallback = text_logger(fallback_output.writer);
  // The logger lets everything from debug upwards through, so it is the hook's own level=error
  // that must hold back the info entry.
  auto logger = std::make_shared<StructuredLogger>(nullptr, LogLevel::debug);
  // In the raw format an entry is just its message and a newline, which makes the exact text and
  // the line count below predictable.
  logger->set_format(LogFormat::raw, false);
  auto hook = file_hook_from_config_line(
      file_system, [] { return base::Result<std::string>("/work"); }, fallback,
      [logger](const LogEntry& entry) { return logger->format(entry); }, "file=logs/run.log,level=error");
  ASSERT_TRUE(hook.has_value()) << hook.error().message();
  // The relative path is joined to the working directory given by the callback.
  EXPECT_EQ((*hook)->path(), "/work/logs/run.log");
  logger->add_destination(*hook);
  logger->info("not this");
  logger->error("first failure");
  for (int index = 0; index < 300; ++index) logger->error("again");
  ASSERT_TRUE(logger->stop_destinations(std::chrono::seconds(5)));

  auto text = file_system->read_file("/work/logs/run.log");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("earlier\nfirst failure\nagain\n")) << *text;
  EXPECT_EQ(text->find("not this"), std::string::npos);
  // One earlier line, one first failure and 300 repeats make 302.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 302);
  // An empty fallback shows that the hook reported no problem while writing.
  EXPECT_EQ(fallback_output.text(), "");
}

// Bad file configurations fail with a clear message before anything is written.
TEST(FileHook, ConfigurationErrors) {
  auto file_system = std::make_shared<base::MemoryFileSystem>();
  ASSERT_TRUE(file_system->make_directories("/work"));
  auto fallback = std::make_shared<base::NullLogger>();
  const auto formatter = [](const LogEntry&) { return std::string(); };
  // An empty path followed by a comma still parses and is refused as a path, unlike `file` with no
  // "=". From "/work", "../../missing" climbs once to the root and stays there, giving "/missing".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file", "error while parsing logfile configuration key `file` with no value"},
      {"files=/a", "logfile configuration should be in the form `file=path-to-local-file` but is `files=/a`"},
      {"file=,level=info", "filepath must not be empty"},
      {"file=/work/a.log,level=loud", "unknown log level loud"},
      {"file=/work/a.log,size=1", "unknown logfile config key size"},
      {"file=/missing/a.log", "provided directory '/missing' does not exist"},
      {"file=../../missing/a.log", "provided directory '/missing' does not exist"},
  };
  for (const auto& [line, message] : cases) {
    auto hook = file_hook_from_config_line(
        file_system, [] { return base::Result<std::string>("/work"); }, fallback, formatter, line);
    ASSERT_FALSE(hook.has_value()) << line;
    EXPECT_EQ(hook.error().message(), message) << line;
  }
  // The failure of the working directory callback matters here because "a.log" is relative; the
  // message carries the cause along.
  auto no_directory = file_hook_from_config_line(
      file_system, [] { return base::Result<std::string>(base::fail("getwd failed")); }, fallback, formatter,
      "file=a.log");
  ASSERT_FALSE(no_directory.has_value());
  EXPECT_EQ(no_directory.error().message(), "'a.log' is a relative path but could not determine CWD: getwd failed");
}

// On the real disk a new log file is created owner-only, and a file that cannot be opened fails.
TEST(FileHook, RealFilePermissions) {
  char directory_template[] = "/tmp/vexa_file_hook_XXXXXX";
  const std::string directory = ::mkdtemp(directory_template);
  auto file_system = std::make_shared<base::OsFileSystem>();
  auto hook = file_hook_from_config_line(
      file_system, [&] { return base::Result<std::string>(directory); }, std::make_shared<base::NullLogger>(),
      [](const LogEntry&) { return std::string(); }, "file=new.log");
  ASSERT_TRUE(hook.has_value()) << hook.error().message();
  struct stat status {};
  // Nothing has been logged yet, so the file must already be created while the hook is being
  // configured.
  ASSERT_EQ(::stat((directory + "/new.log").c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The path is the directory itself. Its parent exists, so the check for a missing directory
  // passes and the failure comes from opening it.
  auto is_directory = file_hook_from_config_line(
      file_system, [&] { return base::Result<std::string>(directory); }, std::make_shared<base::NullLogger>(),
      [](const LogEntry&) { return std::string(); }, "file=" + directory);
  ASSERT_FALSE(is_directory.has_value());
  EXPECT_TRUE(is_directory.error().message().starts_with("failed to open logfile " + directory))
      << is_directory.error().message();
  std::remove((directory + "/new.log").c_str());
  ::rmdir(directory.c_str());
}

}  // namespace
}  // namespace vexa::log
