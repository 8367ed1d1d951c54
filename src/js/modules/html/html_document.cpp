#include "js/modules/html/html_document.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "js/modules/html/html_node.h"

namespace vexa::js::modules::html {

namespace {

GumboOptions parser_options() {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are never shown: recording them would only cost memory on broken pages.
  options.max_errors = 0;
  return options;
}

// gumbo frees a tree by recursion, one frame per level, which a deeply nested page would take
// past a VU's stack. Hung flat under the document first, every node is one level deep.
void flatten_for_destruction(GumboNode* document, const std::vector<const GumboNode*>& nodes) {
  GumboVector& top = document->v.document.children;
  auto** all = static_cast<void**>(std::malloc(sizeof(void*) * std::max<std::size_t>(nodes.size(), 1)));
  if (all == nullptr) return;
  unsigned count = 0;
  for (const GumboNode* node : nodes) {
    if (node == document) continue;
    auto* owned = const_cast<GumboNode*>(node);
    if (is_element(owned)) owned->v.element.children.length = 0;
    all[count++] = owned;
  }
  // The default allocator is malloc and free, so the new list is freed like the old one.
  std::free(top.data);
  top.data = all;
  top.length = count;
  top.capacity = std::max(count, 1U);
}

}  // namespace

base::Result<std::shared_ptr<const HtmlDocument>> HtmlDocument::parse(std::string_view text) {
  if (text.size() > std::numeric_limits<unsigned>::max()) return base::fail("the HTML document is too large");
  std::shared_ptr<HtmlDocument> document(new HtmlDocument());
  const GumboOptions options = parser_options();
  document->m_text.assign(text);
  document->m_output = gumbo_parse_with_options(&options, document->m_text.data(), document->m_text.size());
  if (document->m_output == nullptr || document->m_output->document == nullptr) {
    return base::fail("the HTML document could not be parsed");
  }
  const GumboNode* root = document->m_output->document;
  for (const GumboNode* node = root; node != nullptr; node = next_in_walk(node, root)) {
    document->m_order.emplace(node, document->m_nodes_in_order.size());
    document->m_nodes_in_order.push_back(node);
  }
  return std::shared_ptr<const HtmlDocument>(std::move(document));
}

HtmlDocument::~HtmlDocument() {
  if (m_output == nullptr) return;
  if (m_output->document != nullptr) flatten_for_destruction(m_output->document, m_nodes_in_order);
  const GumboOptions options = parser_options();
  gumbo_destroy_output(&options, m_output);
}

std::size_t HtmlDocument::order_of(const GumboNode* node) const {
  auto found = m_order.find(node);
  return found == m_order.end() ? std::numeric_limits<std::size_t>::max() : found->second;
}

const GumboNode* HtmlDocument::element_by_id(std::string_view id) const {
  if (id.empty()) return nullptr;
  for (const GumboNode* node : m_nodes_in_order) {
    auto value = attribute(node, "id");
    if (value && *value == id) return node;
  }
  return nullptr;
}

void HtmlDocument::sort_in_document_order(std::vector<const GumboNode*>& nodes) const {
  std::sort(nodes.begin(), nodes.end(),
            [this](const GumboNode* left, const GumboNode* right) { return order_of(left) < order_of(right); });
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
}

}  // namespace vexa::js::modules::html
