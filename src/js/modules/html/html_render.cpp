/*
 * Turns a gumbo subtree back into HTML text. Both public functions call render, which appends to
 * one string while a stack of open nodes stands in for recursion. Opening a node writes its start
 * tag or its whole text; nodes that may have children are pushed, and their end tag is written
 * once the last child is done. Escaping depends on the place: attribute values, ordinary text and
 * raw text each follow their own rule.
 */
#include "js/modules/html/html_render.h"

#include <string_view>
#include <vector>

#include "js/modules/html/html_node.h"

namespace vexa::js::modules::html {

namespace {

bool is_void_element(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: return true;
    default: return false;
  }
}

// Only HTML elements count: a style or script element inside SVG has its text escaped like any
// other. A null parent gives false.
bool keeps_raw_text(const GumboNode* parent) {
  if (!is_element(parent) || parent->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (parent->v.element.tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_NOSCRIPT: return true;
    default: return false;
  }
}

// The text x<"1" becomes x&lt;"1" between tags but x<&quot;1&quot; in an attribute, since quotes
// matter only there and angle brackets only outside.
void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char character = text[at];
    if (character == '&') {
      out += "&amp;";
    } else if (character == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
      out += "&nbsp;";
      // The no-break space is two bytes in UTF-8 (C2 A0), so the second one is skipped here.
      ++at;
    } else if (in_attribute && character == '"') {
      out += "&quot;";
    } else if (!in_attribute && character == '<') {
      out += "&lt;";
    } else if (!in_attribute && character == '>') {
      out += "&gt;";
    } else {
      out += character;
    }
  }
}

void append_start_tag(std::string& out, const GumboNode* node) {
  out += '<';
  out += tag_name(node);
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned index = 0; index < attributes.length; ++index) {
    const auto* entry = static_cast<const GumboAttribute*>(attributes.data[index]);
    out += ' ';
    // gumbo keeps the prefix of a foreign attribute as a namespace and only the local name, so
    // "xlink:href" is stored as "href" and needs its prefix back. A plain "xmlns" must stay bare,
    // or it would come out as "xmlns:xmlns".
    switch (entry->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK: out += "xlink:"; break;
      case GUMBO_ATTR_NAMESPACE_XML: out += "xml:"; break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (std::string_view(entry->name) != "xmlns") out += "xmlns:";
        break;
      default: break;
    }
    out += entry->name;
    out += "=\"";
    append_escaped(out, entry->value, true);
    out += '"';
  }
  out += '>';
}

// The namespace matters because a foreign element may share a void element's tag but can have
// children, and so needs its end tag.
bool has_end_tag(const GumboNode* node) {
  return !(node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && is_void_element(node->v.element.tag));
}

// Renders the children of `scope` (and `scope` itself when `with_scope`), leaving each element's
// end tag to the moment the walk climbs out of it.
void render(std::string& out, const GumboNode* scope, bool with_scope) {
  struct Frame {
    const GumboNode* node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  auto open = [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        if (node->v.document.has_doctype) {
          out += "<!DOCTYPE ";
          out += node->v.document.name;
          out += '>';
        }
        stack.push_back({node, 0});
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        append_start_tag(out, node);
        // A void element is never pushed, so it gets neither a visit to its children nor an end
        // tag.
        if (has_end_tag(node)) stack.push_back({node, 0});
        return;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += node_text(node);
        out += "-->";
        return;
      case GUMBO_NODE_CDATA:
        out += "<![CDATA[";
        out += node_text(node);
        out += "]]>";
        return;
      default:
        if (keeps_raw_text(node->parent)) {
          out += node_text(node);
        } else {
          append_escaped(out, node_text(node), false);
        }
        return;
    }
  };
  if (with_scope) {
    open(scope);
  } else {
    // Pushing the scope without open() leaves out its start tag; the test after the loop's pop
    // leaves out its end tag.
    stack.push_back({scope, 0});
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    auto children = child_nodes(top.node);
    if (top.next_child < children.size()) {
      // The index moves on before open() runs: open() may push to the stack and reallocate it,
      // after which `top` dangles and must not be used.
      const GumboNode* child = children[top.next_child++];
      open(child);
      continue;
    }
    // Copied out because pop_back ends the life of the frame that `top` refers to.
    const GumboNode* done = top.node;
    stack.pop_back();
    if (is_element(done) && (with_scope || done != scope)) {
      out += "</";
      out += tag_name(done);
      out += '>';
    }
  }
}

}  // namespace

std::string outer_html(const GumboNode* node) {
  std::string out;
  render(out, node, true);
  return out;
}

std::string inner_html(const GumboNode* node) {
  std::string out;
  // The doctype is written by open(), so a document has to be rendered with its scope; it adds no
  // tags of its own, as it is not an element.
  if (node->type == GUMBO_NODE_DOCUMENT) {
    render(out, node, true);
    return out;
  }
  render(out, node, false);
  return out;
}

}  // namespace vexa::js::modules::html
