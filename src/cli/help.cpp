/*
 * Builds help text as strings, with one layout for the root command and another for the rest. For
 * an ordinary command, options are read from the CLI11 app into sorted lines, which are then
 * padded into columns and their descriptions wrapped; names, usage and examples come from the
 * command's specification. The root layout writes its flags and examples as fixed text and takes
 * only the command lists from its input. Both layouts share the command list renderer and the
 * replacement of the binary name in examples.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/command.h"

namespace vexa::cli {

namespace {

constexpr std::size_t k_help_width = 120;

// One option as it will be printed. The key is kept apart from the left column because that column
// starts with padding and the short name, which would spoil sorting by long name.
struct FlagLine {
  std::string sort_key;
  std::string left;
  std::string description;
};

std::vector<FlagLine> flag_lines(const CLI::App& app) {
  std::vector<FlagLine> lines;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_lnames().empty() && option->get_snames().empty()) continue;  // positional arguments
    if (option->get_group().empty()) continue;                                   // hidden flags
    const std::string long_name = option->get_lnames().empty() ? "" : option->get_lnames().front();
    const std::string short_name = option->get_snames().empty() ? "" : option->get_snames().front();
    // Four spaces stand in for a short form such as "-h, ", so that long names line up whether or
    // not an option has a short one.
    std::string left = short_name.empty() ? "    " : "-" + short_name + ", ";
    left += "--" + long_name;
    if (!option->get_type_name().empty()) left += " " + option->get_type_name();
    std::string description = option->get_description();
    if (const std::string& default_text = option->get_default_str(); !default_text.empty()) {
      description += " (default " + default_text + ")";
    }
    lines.push_back({long_name.empty() ? short_name : long_name, "  " + left, description});
  }
  std::sort(lines.begin(), lines.end(), [](const FlagLine& a, const FlagLine& b) { return a.sort_key < b.sort_key; });
  return lines;
}

// Wraps a description so that no line passes the help width, continuing under its first word.
std::string wrap(const std::string& text, std::size_t indent) {
  // Text that fits is returned as it is. So is text with fewer than 20 columns left for it, which
  // with a width of 120 means an indent above 100, where wrapping would give a very narrow strip.
  if (indent + text.size() <= k_help_width || indent + 20 > k_help_width) return text;
  std::string wrapped;
  std::size_t column = indent;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string_view word(text.data() + start, end - start);
    // The column is past the indent only once the line holds something, so a word too long for any
    // line is put down whole instead of causing an endless run of breaks. At column 115 a word of
    // 4 ends at 120 and stays, while a word of 5 would end at 121 and moves down.
    if (column > indent && column + 1 + word.size() > k_help_width) {
      wrapped += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      wrapped += ' ';
      ++column;
    }
    wrapped += word;
    column += word.size();
    start = end + 1;
  }
  return wrapped;
}

std::string render_flags(const std::vector<FlagLine>& lines) {
  std::size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.left.size());
  std::string text;
  for (const auto& line : lines) {
    // The indent passed to wrap is the padded left column plus the three spaces in the format, and
    // the two must change together. With a longest left part of 27, descriptions and their
    // continuation lines start after 30 columns.
    text += fmt::format("{:<{}}   {}\n", line.left, width, wrap(line.description, width + 3));
  }
  return text;
}

// Names are padded to one more than the longest and followed by a space, so at least two spaces
// separate a name from its text.
std::string render_command_list(const std::vector<const CommandSpec*>& commands) {
  std::size_t width = 0;
  for (const auto* command : commands) width = std::max(width, command->name.size());
  std::string text;
  for (const auto* command : commands)
    text += fmt::format("  {:<{}} {}\n", command->name, width + 1, command->short_text);
  return text;
}

}  // namespace

std::string fill_example(const std::string& example_template, const std::string& binary_name) {
  std::string filled = example_template;
  for (std::size_t at = filled.find("{{.}}"); at != std::string::npos;
       at = filled.find("{{.}}", at + binary_name.size())) {
    filled.replace(at, 5, binary_name);
  }
  return filled;
}

std::string render_root_help(const HelpSubject& root, const std::vector<const CommandSpec*>& commands) {
  std::vector<const CommandSpec*> core;
  std::vector<const CommandSpec*> additional;
  // Looping over the names on the outside fixes the order of the core list, whatever order the
  // commands arrive in. A name with no matching command is simply left out.
  for (const char* name : {"new", "run", "cloud"}) {
    for (const auto* command : commands) {
      if (command->name == name) core.push_back(command);
    }
  }
  for (const auto* command : commands) {
    if (command->hidden || command->name == "help") continue;
    // Compares pointers, so whatever was picked as a core command is not listed a second time.
    if (std::find(core.begin(), core.end(), command) == core.end()) additional.push_back(command);
  }
  std::sort(additional.begin(), additional.end(), [](auto* a, auto* b) { return a->name < b->name; });

  const std::string& name = root.binary_name;
  std::string text = "Orlune vexa is an easy-to-use, open-source load and performance testing tool\n\n";
  text += fmt::format("Usage:\n  {} [command]\n\n", name);
  text += "Core Commands:\n" + render_command_list(core) + "\n";
  text += "Additional Commands:\n" + render_command_list(additional) + "\n";
  text += "Flags:\n  -h, --help      Show help\n      --version   Show version information\n\n";
  text += fill_example(
      "Examples:\n"
      "  # Create a test\n"
      "  $ {{.}} new test.js\n\n"
      "  # Run a test\n"
      "  $ {{.}} run test.js\n\n"
      "  # Run a test on the Orlune Cloud service\n"
      "  $ {{.}} cloud run test.js\n\n"
      "  # Run a test locally and stream its results to the Orlune Cloud service\n"
      "  $ {{.}} cloud run --local-execution test.js\n\n",
      name);
  text += fill_example(
      "Documentation:\n"
      "  # Read the documentation of vexa and its extensions\n"
      "  $ {{.}} x docs\n\n"
      "  # Explore the available extensions\n"
      "  $ {{.}} x explore\n\n",
      name);
  text += fmt::format("Use \"{} [command] --help\" for more information about a command.\n", name);
  return text;
}

std::string render_command_help(const HelpSubject& subject) {
  const CommandSpec& spec = *subject.spec;
  std::string text = spec.long_text.empty() ? spec.short_text : spec.long_text;
  if (!text.empty()) text += "\n\n";

  std::vector<const CommandSpec*> children;
  for (const auto& child : spec.children) {
    if (!child.hidden) children.push_back(&child);
  }
  // Drops the last word of the path, because the usage text begins with the command's own name:
  // "vexa cloud run" leaves "vexa cloud". A path without a space is kept whole, since rfind then
  // gives npos.
  const std::string parent_path = subject.command_path.substr(0, subject.command_path.rfind(' '));
  text += "Usage:\n";
  // A command without an action can't be run by itself, so it gets only the "[command]" form
  // below. One with both an action and visible children shows both forms.
  if (spec.action)
    text += fmt::format("  {} {}\n", parent_path, spec.usage.empty() ? spec.name + " [flags]" : spec.usage);
  if (!children.empty()) text += fmt::format("  {} [command]\n", subject.command_path);
  text += "\n";
  if (!children.empty()) text += "Available Commands:\n" + render_command_list(children) + "\n";

  text += "Flags:\n" + render_flags(flag_lines(*subject.app)) + "\n";
  std::vector<FlagLine> inherited;
  for (const CLI::App* ancestor : subject.app_path) {
    if (ancestor == subject.app) continue;
    for (auto& line : flag_lines(*ancestor)) {
      // Help is skipped here so that the ancestors' copies of that flag aren't repeated under the
      // global flags.
      if (line.sort_key != "help") inherited.push_back(std::move(line));
    }
  }
  // Each ancestor's lines are sorted only among themselves, so the combined list needs sorting
  // again.
  std::sort(inherited.begin(), inherited.end(),
            [](const FlagLine& a, const FlagLine& b) { return a.sort_key < b.sort_key; });
  if (!inherited.empty()) text += "Global Flags:\n" + render_flags(inherited) + "\n";
  if (!spec.examples.empty()) text += "Examples:\n" + fill_example(spec.examples, subject.binary_name) + "\n\n";
  if (!children.empty()) {
    text += fmt::format("Use \"{} [command] --help\" for more information about a command.\n", subject.command_path);
  }
  return text;
}

}  // namespace vexa::cli
