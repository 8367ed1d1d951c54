/*
 * Runs the new command against an in-memory file system and checks the script it writes, its
 * console message and its errors. Tests seed files through the fixture, call run, and read the
 * result back from the same file system. Template syntax errors are tested directly on the parser,
 * without the fixture.
 */
#include "cli/new_command.h"

#include <gtest/gtest.h>

#include "base/memory_file_system.h"
#include "cli/script_template.h"
#include "cli_fixture.h"

namespace vexa::cli {
namespace {

// Both members are initialised before the constructor body runs, so the body can hand `files` to
// the captured state. The test and the command then share one file system.
struct NewCommandFixture : public ::testing::Test {
  NewCommandFixture() {
    captured.state->file_system = files;
    // Relative names resolve against this directory, so "test.js" ends up as /work/test.js.
    captured.state->get_working_directory = [] { return base::Result<std::string>("/work"); };
    (void)files->make_directories("/work");
  }
  // Calls the command function directly, bypassing command-line parsing: `arguments` holds just
  // the positional ones, and flags such as --force arrive as fields of `settings`.
  base::Status run(std::vector<std::string> arguments, NewScriptSettings settings = {}) {
    return run_new_command(*captured.state, arguments, settings);
  }
  testing::CapturedState captured{{"new"}};
  std::shared_ptr<base::MemoryFileSystem> files = std::make_shared<base::MemoryFileSystem>();
};

// Without arguments the minimal template goes to script.js, without a cloud section, and is announced.
TEST_F(NewCommandFixture, DefaultScript) {
  ASSERT_TRUE(run({}).has_value());
  const std::string script = files->read_file("/work/script.js").value();
  EXPECT_NE(script.find("vus: 10"), std::string::npos);
  EXPECT_NE(script.find("'status is 200'"), std::string::npos);
  EXPECT_EQ(script.find("cloud:"), std::string::npos);
  EXPECT_EQ(captured.stdout_text(), "New script created: script.js (minimal template).\n");
}

// An existing file is kept unless --force is given.
TEST_F(NewCommandFixture, ExistingFile) {
  ASSERT_TRUE(files->write_file("/work/test.js", "mine").has_value());
  auto refused = run({"test.js"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "test.js already exists. Use the `--force` flag to overwrite it");
  // The refusal must leave the old content untouched, not merely return an error.
  EXPECT_EQ(files->read_file("/work/test.js").value(), "mine");
  ASSERT_TRUE(run({"test.js"}, {.overwrite_files = true, .template_type = "protocol", .project_id = ""}).has_value());
  EXPECT_NE(files->read_file("/work/test.js").value().find("BASE_URL"), std::string::npos);
}

// Every built-in template takes the project ID and the file name into a cloud section.
TEST_F(NewCommandFixture, ProjectId) {
  for (const char* type : {"minimal", "protocol", "browser"}) {
    const std::string name = std::string(type) + ".js";
    // Each type writes to its own file name, so no pass meets an existing file and overwriting can
    // stay off.
    ASSERT_TRUE(run({name}, {.overwrite_files = false, .template_type = type, .project_id = "12315"}).has_value());
    const std::string script = files->read_file("/work/" + name).value();
    // The ID is inserted as a bare number and the name in quotes: for "minimal" the text holds
    // projectID: 12315 and then name: "minimal.js".
    EXPECT_NE(script.find("projectID: 12315,\n    name: \"" + name + "\""), std::string::npos) << script;
  }
}

// Template types: unknown names fail, with a hint when such a file exists; paths are read and filled.
TEST_F(NewCommandFixture, TemplateTypes) {
  auto unknown = run({}, {.overwrite_files = false, .template_type = "custom.js", .project_id = ""});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "error retrieving template: invalid template type \"custom.js\"");
  // Creating this file is the sole difference between the two identical calls around it, so it
  // alone accounts for the added hint.
  ASSERT_TRUE(
      files->write_file("/work/custom.js", "// {{ .ScriptName }}{{ if .ProjectID }} in {{ .ProjectID }}{{ end }}\n")
          .has_value());
  auto hinted = run({}, {.overwrite_files = false, .template_type = "custom.js", .project_id = ""});
  ASSERT_FALSE(hinted.has_value());
  EXPECT_EQ(hinted.error().message(),
            "error retrieving template: invalid template type \"custom.js\", did you mean ./custom.js?");
  // Both failed calls would have written to the default script.js, so its absence shows that a
  // template error leaves no output behind.
  EXPECT_FALSE(files->exists("/work/script.js"));
  ASSERT_TRUE(
      run({"mine.js"}, {.overwrite_files = false, .template_type = "./custom.js", .project_id = ""}).has_value());
  // With an empty project ID the conditional part is dropped, including its leading " in ", which
  // leaves just the script name and the newline.
  EXPECT_EQ(files->read_file("/work/mine.js").value(), "// mine.js\n");
}

// Malformed templates are refused with the template name and line.
TEST(ScriptTemplate, ParseErrors) {
  // In order: an unknown field, an `if` that is never closed, an `end` with nothing open, and an
  // action without its closing braces.
  for (const char* text : {"{{ .Nope }}", "a\n{{ if .ProjectID }}", "{{ end }}", "{{ .ScriptName"}) {
    auto parsed = ScriptTemplate::parse("t.js", text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_TRUE(parsed.error().message().starts_with("template: t.js:")) << parsed.error().message();
  }
}

}  // namespace
}  // namespace vexa::cli
