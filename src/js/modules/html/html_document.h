#pragma once

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace vexa::js::modules::html {

// One parsed HTML document: gumbo's tree and each node's position in document order. Shared
// (read-only) by every selection and element of it, so nothing points into a freed tree.
class HtmlDocument {
 public:
  // Any text parses (the HTML algorithm recovers from every error); only a parser that gives no
  // tree fails.
  static base::Result<std::shared_ptr<const HtmlDocument>> parse(std::string_view text);

  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;
  ~HtmlDocument();

  const GumboNode* root() const { return m_output->document; }
  // The node's place in a pre-order walk of the whole tree (the document is 0).
  std::size_t order_of(const GumboNode* node) const;
  // The element of that id, the first in document order; null when none.
  const GumboNode* element_by_id(std::string_view id) const;
  // Nodes sorted into document order, each once.
  void sort_in_document_order(std::vector<const GumboNode*>& nodes) const;

 private:
  HtmlDocument() = default;

  // The source text: gumbo's nodes point into it (the names of tags as written).
  std::string m_text;
  GumboOutput* m_output = nullptr;
  std::unordered_map<const GumboNode*, std::size_t> m_order;
  std::vector<const GumboNode*> m_nodes_in_order;
};

}  // namespace vexa::js::modules::html
