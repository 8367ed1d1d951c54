#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::cli {

// The values a script template is filled with.
struct TemplateArgs {
  std::string script_name;
  std::string project_id;
};

// A parsed script template: text with "{{ .ScriptName }}", "{{ .ProjectID }}" and sections from
// "{{ if .Field }}" to "{{ end }}" kept only when the field is not empty.
class ScriptTemplate {
 public:
  // Fails for an unknown action, an unclosed "{{" or unbalanced if/end.
  static base::Result<ScriptTemplate> parse(std::string_view name, std::string_view text);

  const std::string& name() const { return m_name; }
  std::string execute(const TemplateArgs& args) const;

  struct Node;

 private:
  ScriptTemplate(std::string name, std::shared_ptr<const std::vector<Node>> nodes)
      : m_name(std::move(name)), m_nodes(std::move(nodes)) {}

  std::string m_name;
  std::shared_ptr<const std::vector<Node>> m_nodes;
};

enum class TemplateField : std::uint8_t { script_name, project_id };

// Literal text, a field's value, or a section kept when its field is not empty.
struct ScriptTemplate::Node {
  enum class Kind : std::uint8_t { text, value, section };
  Kind kind = Kind::text;
  std::string text;
  TemplateField field = TemplateField::script_name;
  std::vector<Node> body;
};

}  // namespace vexa::cli
