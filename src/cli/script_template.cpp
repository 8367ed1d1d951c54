/*
 * Parses a small template language into a tree of nodes and renders it with a set of values.
 * parse() makes one pass over the text, keeping a stack of node lists for the sections still open,
 * and checks field names and nesting as it goes. execute() then walks the finished tree, so it has
 * no error to report. The tree is immutable and shared between copies of a template.
 */
#include "cli/script_template.h"

#include "base/message_format.h"

namespace vexa::cli {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

base::Result<TemplateField> field_named(std::string_view name) {
  if (name == ".ScriptName") return TemplateField::script_name;
  if (name == ".ProjectID") return TemplateField::project_id;
  return base::fail(base::format_message("unknown field %q", name));
}

const std::string& field_value(TemplateField field, const TemplateArgs& args) {
  return field == TemplateField::script_name ? args.script_name : args.project_id;
}

// A section with an empty field is skipped with everything nested in it. Output is appended to
// out, so nested sections continue the same string.
void render(const std::vector<ScriptTemplate::Node>& nodes, const TemplateArgs& args, std::string& out) {
  for (const auto& node : nodes) {
    switch (node.kind) {
      case ScriptTemplate::Node::Kind::text: out += node.text; break;
      case ScriptTemplate::Node::Kind::value: out += field_value(node.field, args); break;
      case ScriptTemplate::Node::Kind::section:
        if (!field_value(node.field, args).empty()) render(node.body, args, out);
        break;
    }
  }
}

}  // namespace

base::Result<ScriptTemplate> ScriptTemplate::parse(std::string_view name, std::string_view text) {
  // The innermost open section is at the back; the root is the first entry.
  std::vector<std::vector<Node>> open(1);
  // Holds one entry per open section, so it is one shorter than open, whose first entry is the
  // root.
  std::vector<TemplateField> open_fields;
  std::size_t line = 1;
  std::size_t at = 0;
  auto error = [&](std::string_view message) {
    return base::fail(base::format_message("template: %s:%d: %s", name, line, message));
  };
  while (at < text.size()) {
    const auto start = text.find("{{", at);
    const std::string_view literal =
        text.substr(at, start == std::string_view::npos ? std::string_view::npos : start - at);
    if (!literal.empty())
      open.back().push_back(Node{.kind = Node::Kind::text, .text = std::string(literal), .field = {}, .body = {}});
    line += static_cast<std::size_t>(std::count(literal.begin(), literal.end(), '\n'));
    if (start == std::string_view::npos) break;
    const auto end = text.find("}}", start + 2);
    if (end == std::string_view::npos) return error("unclosed action");
    const std::string action = trimmed(text.substr(start + 2, end - start - 2));
    if (action == "end") {
      if (open_fields.empty()) return error("unexpected {{end}}");
      // The body is moved out of the innermost list before that list is popped; the finished
      // section then joins its parent, which has become the back. With nested sections the inner
      // one is thus complete before the outer one closes.
      Node section{
          .kind = Node::Kind::section, .text = {}, .field = open_fields.back(), .body = std::move(open.back())};
      open.pop_back();
      open_fields.pop_back();
      open.back().push_back(std::move(section));
    } else if (action.starts_with("if ")) {
      auto field = field_named(trimmed(std::string_view(action).substr(3)));
      if (!field) return error(field.error().message());
      open_fields.push_back(*field);
      open.emplace_back();
    } else {
      auto field = field_named(action);
      if (!field) return error(field.error().message());
      open.back().push_back(Node{.kind = Node::Kind::value, .text = {}, .field = *field, .body = {}});
    }
    at = end + 2;
  }
  // Past this check only the root list is left in open, which is why front() is the whole
  // template.
  if (!open_fields.empty()) return error("unexpected EOF: {{if}} without {{end}}");
  return ScriptTemplate(std::string(name), std::make_shared<const std::vector<Node>>(std::move(open.front())));
}

std::string ScriptTemplate::execute(const TemplateArgs& args) const {
  std::string out;
  render(*m_nodes, args, out);
  return out;
}

}  // namespace vexa::cli
