/*
 * Works out what a script gets when it calls a member of an HTML element object, such as a link's
 * hash or a row's index. member_value() takes a MemberSpec and reads the named attribute as the
 * spec's kind says, or hands over to one of the functions in the members namespace. Those work
 * from the parsed Gumbo tree and the selection's URL on each call and keep no results, so members
 * built on the same helper agree with each other. Nodes go back to the script through list_of()
 * and node_or_undefined(), which pass the document and URL along.
 */
#include "js/modules/html/element_members.h"

#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "js/modules/html/form_values.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/html_render.h"
#include "js/modules/html/script_values.h"
#include "js/modules/html/url_reference.h"

namespace vexa::js::modules::html {

namespace {

using Value = base::Result<v8::Local<v8::Value>>;

Value undefined(JsLock& js) { return v8::Local<v8::Value>(v8::Undefined(js.isolate)); }
Value text_value(JsLock& js, std::string_view text) { return v8::Local<v8::Value>(js.string(text)); }
Value number_value(JsLock& js, double number) { return v8::Local<v8::Value>(v8::Number::New(js.isolate, number)); }
Value bool_value(JsLock& js, bool flag) { return v8::Local<v8::Value>(v8::Boolean::New(js.isolate, flag)); }

// The namespace test keeps a same-named SVG or MathML element, such as an SVG title, from counting
// as the HTML one.
bool is_tag(const GumboNode* node, GumboTag tag) {
  return is_element(node) && node->v.element.tag == tag && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// from_chars() takes a minus but no plus, hence the strip. The whole text has to be the number:
// "+7" gives 7 and "-3" gives -3, while "", "12px", " 5" and a number too big for 64 bits give
// nothing.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// The attribute as a URL member gives it: raw without a base URL, resolved otherwise (empty when
// either does not parse).
std::string url_attribute(const ElementRef& element, std::string_view name) {
  // A missing attribute counts as an empty reference, so with a base URL it is still resolved.
  const std::string raw(attribute(element.node, name).value_or(""));
  if (element.url.empty()) return raw;
  auto resolved = resolve_reference(element.url, raw);
  return resolved ? resolved->href : std::string();
}

// The descendants of `scope` for which `keep` holds, in document order.
template <typename Keep>
std::vector<const GumboNode*> descendants_where(const GumboNode* scope, Keep keep) {
  std::vector<const GumboNode*> found;
  // The walk starts one step past `scope`, so `scope` itself is not tested; it is also the bound
  // that ends the walk.
  for (const GumboNode* at = next_in_walk(scope, scope); at != nullptr; at = next_in_walk(at, scope))
    if (is_element(at) && keep(at)) found.push_back(at);
  return found;
}

Value list_of(JsLock& js, const ElementRef& element, const std::vector<const GumboNode*>& nodes) {
  return element_list(js, element.document, nodes, element.url);
}

Value node_or_undefined(JsLock& js, const ElementRef& element, const GumboNode* node) {
  return element_or_undefined(js, element.document, node, element.url);
}

// The search starts at the parent, so a node is never its own ancestor here.
const GumboNode* nearest_ancestor(const GumboNode* node, GumboTag tag) {
  for (const GumboNode* up = parent_element(node); up != nullptr; up = parent_element(up))
    if (is_tag(up, tag)) return up;
  return nullptr;
}

// The parts of the link's URL: its href resolved, or, without a base URL, read as it is.
std::optional<UrlParts> link_parts(const ElementRef& element) {
  const std::string raw(attribute(element.node, "href").value_or(""));
  // With no base, the href takes the base's place and the reference is empty. An href that cannot
  // be parsed gives nothing, and link_hash() and link_search() then cut their part from the raw
  // text.
  if (element.url.empty()) return resolve_reference(raw, "");
  return resolve_reference(element.url, raw);
}

std::string_view href_text(const ElementRef& element) { return attribute(element.node, "href").value_or(""); }

// Takes descendants rather than children, so options inside an optgroup count too.
std::vector<const GumboNode*> options_under(const GumboNode* node) {
  return descendants_where(node, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_OPTION); });
}

bool is_form_control(const GumboNode* node, bool with_fieldsets) {
  return is_tag(node, GUMBO_TAG_INPUT) || is_tag(node, GUMBO_TAG_SELECT) || is_tag(node, GUMBO_TAG_BUTTON) ||
         is_tag(node, GUMBO_TAG_TEXTAREA) || (with_fieldsets && is_tag(node, GUMBO_TAG_FIELDSET));
}

// Compares node pointers, so it finds the very node and not one that looks the same; -1 when it is
// not in the list.
std::int64_t position_among(const std::vector<const GumboNode*>& nodes, const GumboNode* node) {
  for (std::size_t index = 0; index < nodes.size(); ++index)
    if (nodes[index] == node) return static_cast<std::int64_t>(index);
  return -1;
}

// Zero and negative numbers pass as well; progress_maximum() does its own test for them. The text
// is copied because strtod() needs a terminating null, and trailing characters, as in "5px", make
// the whole text count as no number.
std::optional<double> positive_number(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string copy(*text);
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return number;
}

}  // namespace

Value member_value(JsLock& js, const ElementRef& element, const MemberSpec& spec) {
  const GumboNode* node = element.node;
  switch (spec.kind) {
    case MemberKind::text: return text_value(js, attribute(node, spec.attribute).value_or(""));
    case MemberKind::url: return text_value(js, url_attribute(element, spec.attribute));
    case MemberKind::boolean: return bool_value(js, has_attribute(node, spec.attribute));
    // Text that is no integer is treated like a missing attribute: maxlength="12px" with a default
    // of -1 gives -1.
    case MemberKind::integer: {
      auto value = attribute(node, spec.attribute);
      auto number = value ? decimal_integer(*value) : std::nullopt;
      return number_value(js, static_cast<double>(number.value_or(spec.default_number)));
    }
    case MemberKind::enumerated: {
      if (auto value = attribute(node, spec.attribute)) {
        // The exact match goes first because a list can hold both cases of a letter: for {"a",
        // "A"} and the value "A", ignoring case at once would give "a".
        for (std::string_view allowed : spec.allowed)
          if (allowed == *value) return text_value(js, allowed);
        for (std::string_view allowed : spec.allowed) {
          // The sizes are compared first because strncasecmp() looks at that many characters only
          // and would take a mere prefix as a match. The script gets the list's spelling, so
          // "POST" gives "post".
          if (allowed.size() == value->size() && strncasecmp(allowed.data(), value->data(), allowed.size()) == 0)
            return text_value(js, allowed);
        }
      }
      // Reached both for a missing attribute and for a value outside the list.
      if (spec.undefined_default) return undefined(js);
      return text_value(js, spec.default_text);
    }
    case MemberKind::computed: return spec.compute(js, element);
  }
  // Each kind returns above; this covers a value outside the enum.
  return undefined(js);
}

namespace members {

// A bare "#" gives "" like no fragment at all, on both paths. In the fallback, "x#top" gives
// "#top".
Value link_hash(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  if (parts) return text_value(js, parts->fragment.empty() ? "" : "#" + parts->fragment);
  const std::string_view href = href_text(element);
  const std::size_t hash = href.find('#');
  return text_value(js, hash == std::string_view::npos || hash + 1 == href.size() ? "" : href.substr(hash));
}
Value link_search(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  if (parts) return text_value(js, parts->query.empty() ? "" : "?" + parts->query);
  std::string_view href = href_text(element);
  // The fragment is cut off first so that a question mark inside it is not taken for a query:
  // "p#a?b" gives "". With no '#', find() gives npos and substr() keeps the whole text.
  href = href.substr(0, href.find('#'));
  const std::size_t question = href.find('?');
  return text_value(js, question == std::string_view::npos || question + 1 == href.size() ? "" : href.substr(question));
}
Value link_host(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  if (!parts) return text_value(js, "");
  return text_value(js, parts->port.empty() ? parts->host : parts->host + ":" + parts->port);
}
Value link_hostname(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  return text_value(js, parts ? parts->host : "");
}
Value link_origin(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  if (!parts) return text_value(js, "");
  // A file URL gives its whole href here instead of scheme and host.
  if (parts->scheme == "file") return text_value(js, parts->href);
  return text_value(js, parts->scheme + "://" + (parts->port.empty() ? parts->host : parts->host + ":" + parts->port));
}
Value link_password(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  return text_value(js, parts ? parts->password : "");
}
Value link_pathname(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  return text_value(js, parts ? parts->path : "");
}
Value link_port(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  return text_value(js, parts ? parts->port : "");
}
Value link_protocol(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  return text_value(js, parts ? parts->scheme + ":" : ":");
}
Value link_username(JsLock& js, const ElementRef& element) {
  auto parts = link_parts(element);
  return text_value(js, parts ? parts->username : "");
}
Value link_href(JsLock& js, const ElementRef& element) { return text_value(js, url_attribute(element, "href")); }

Value base_href(JsLock& js, const ElementRef& element) {
  const std::string raw(attribute(element.node, "href").value_or(""));
  if (element.url.empty()) return text_value(js, raw);
  auto resolved = resolve_reference(element.url, raw);
  // Falls back to the selection's URL when the href does not resolve, where url_attribute() would
  // give an empty text.
  return text_value(js, resolved ? resolved->href : element.url);
}

// Splits rel at whitespace, keeping order and duplicates: " nofollow  me " gives "nofollow" and
// "me".
Value rel_list(JsLock& js, const ElementRef& element) {
  const std::string_view rel = attribute(element.node, "rel").value_or("");
  auto array = v8::Array::New(js.isolate);
  std::uint32_t count = 0;
  std::size_t at = 0;
  while (at < rel.size()) {
    while (at < rel.size() && (rel[at] == ' ' || rel[at] == '\t' || rel[at] == '\n' || rel[at] == '\r')) ++at;
    const std::size_t start = at;
    while (at < rel.size() && !(rel[at] == ' ' || rel[at] == '\t' || rel[at] == '\n' || rel[at] == '\r')) ++at;
    // Trailing whitespace leaves `start` at the end with no token, and the first test then skips
    // both Set() and the count. A failed Set() has left an exception pending, which is reported as
    // it is.
    if (at > start && !array->Set(js.context, count++, js.string(rel.substr(start, at - start))).FromMaybe(false))
      return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(array);
}

Value own_text(JsLock& js, const ElementRef& element) { return text_value(js, text_content(element.node)); }

Value form_of(JsLock& js, const ElementRef& element) {
  if (const GumboNode* form = nearest_ancestor(element.node, GUMBO_TAG_FORM))
    return node_or_undefined(js, element, form);
  // The form attribute is looked at only when no form encloses the element, and its id must belong
  // to a form; another kind of element gives undefined.
  if (auto id = attribute(element.node, "form")) {
    const GumboNode* target = element.document->element_by_id(*id);
    if (is_tag(target, GUMBO_TAG_FORM)) return node_or_undefined(js, element, target);
  }
  return undefined(js);
}

// Collects the labels around the element and those that name its id in their for attribute.
Value labels_of(JsLock& js, const ElementRef& element) {
  std::vector<const GumboNode*> labels;
  for (const GumboNode* up = parent_element(element.node); up != nullptr; up = parent_element(up))
    if (is_tag(up, GUMBO_TAG_LABEL)) labels.push_back(up);
  if (auto id = attribute(element.node, "id"); id && !id->empty()) {
    auto by_for = descendants_where(element.document->root(), [&](const GumboNode* at) {
      // Two optionals are compared here: a label without a for attribute gives an empty one, which
      // never equals the id.
      return is_tag(at, GUMBO_TAG_LABEL) && attribute(at, "for") == id;
    });
    labels.insert(labels.end(), by_for.begin(), by_for.end());
  }
  // Enclosing labels were gathered from the inside out and the others added after them, so the
  // list has to be sorted before it goes to the script.
  element.document->sort_in_document_order(labels);
  return list_of(js, element, labels);
}

Value label_control(JsLock& js, const ElementRef& element) {
  auto target = attribute(element.node, "for");
  if (!target) return undefined(js);
  return node_or_undefined(js, element, element.document->element_by_id(*target));
}

Value form_elements(JsLock& js, const ElementRef& element) {
  return list_of(js, element,
                 descendants_where(element.node, [](const GumboNode* at) { return is_form_control(at, true); }));
}
Value fieldset_elements(JsLock& js, const ElementRef& element) {
  return list_of(js, element,
                 descendants_where(element.node, [](const GumboNode* at) { return is_form_control(at, false); }));
}
Value form_length(JsLock& js, const ElementRef& element) {
  // Uses the same test as form_elements(), fieldsets included, so the number equals the length of
  // that list.
  return number_value(js, static_cast<double>(descendants_where(element.node, [](const GumboNode* at) {
                                                return is_form_control(at, true);
                                              }).size()));
}
Value select_length(JsLock& js, const ElementRef& element) {
  return number_value(js, static_cast<double>(options_under(element.node).size()));
}
Value textarea_length(JsLock& js, const ElementRef& element) {
  const std::string_view value = attribute(element.node, "value").value_or("");
  // Length() counts UTF-16 units, as script strings do, and not UTF-8 bytes: "é" counts 1 and the
  // emoji U+1F600 counts 2.
  return number_value(js, static_cast<double>(js.string(value)->Length()));
}
Value options_of(JsLock& js, const ElementRef& element) { return list_of(js, element, options_under(element.node)); }
Value selected_options(JsLock& js, const ElementRef& element) {
  auto options = options_under(element.node);
  // Selection is read from the markup alone: options without the selected attribute are removed,
  // and a select with none marked gives an empty list.
  std::erase_if(options, [](const GumboNode* option) { return !has_attribute(option, "selected"); });
  return list_of(js, element, options);
}
Value selected_index(JsLock& js, const ElementRef& element) {
  auto options = options_under(element.node);
  // The first marked option wins when there are several; with none the index is -1.
  for (std::size_t index = 0; index < options.size(); ++index)
    if (has_attribute(options[index], "selected")) return number_value(js, static_cast<double>(index));
  return number_value(js, -1);
}
Value select_value(JsLock& js, const ElementRef& element) {
  // Stops at the first marked option, as selected_index() does, so the two name the same option.
  for (const GumboNode* option : options_under(element.node))
    if (has_attribute(option, "selected")) return text_value(js, html::option_value(option));
  return text_value(js, "");
}
Value select_type(JsLock& js, const ElementRef& element) {
  return text_value(js, has_attribute(element.node, "multiple") ? "select-multiple" : "select");
}
Value select_size(JsLock& js, const ElementRef& element) {
  return number_value(js, has_attribute(element.node, "multiple") ? 4 : 1);
}

Value input_list(JsLock& js, const ElementRef& element) {
  std::string type(attribute(element.node, "type").value_or(""));
  // Attribute values keep the case of the markup, so the type is lowered before the comparison; a
  // missing type is "" and goes on to the lookup.
  for (char& character : type)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  if (type == "checkbox" || type == "radio" || type == "file" || type == "hidden" || type == "button")
    return undefined(js);
  auto id = attribute(element.node, "list");
  if (!id) return undefined(js);
  const GumboNode* target = element.document->element_by_id(*id);
  // The id has to belong to a datalist; an unrelated element with that id gives undefined.
  if (!is_tag(target, GUMBO_TAG_DATALIST)) return undefined(js);
  return node_or_undefined(js, element, target);
}

Value map_areas(JsLock& js, const ElementRef& element) {
  return list_of(js, element,
                 descendants_where(element.node, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_AREA); }));
}
Value map_images(JsLock& js, const ElementRef& element) {
  std::vector<std::string> names;
  // usemap holds "#" and the map's name, so both candidates get that prefix once and can be
  // compared whole. A map with neither id nor name leaves `names` empty, and no image matches.
  if (auto id = attribute(element.node, "id"); id && !id->empty()) names.push_back("#" + std::string(*id));
  if (auto name = attribute(element.node, "name"); name && !name->empty()) names.push_back("#" + std::string(*name));
  return list_of(js, element, descendants_where(element.document->root(), [&](const GumboNode* at) {
                   if (!is_tag(at, GUMBO_TAG_IMG) && !is_tag(at, GUMBO_TAG_OBJECT)) return false;
                   auto use_map = attribute(at, "usemap");
                   return use_map && std::find(names.begin(), names.end(), *use_map) != names.end();
                 }));
}

namespace {
Value first_child_tagged(JsLock& js, const ElementRef& element, GumboTag tag) {
  // Looks at direct children only, so the caption or head of a table nested in a cell is not taken
  // for this table's own.
  for (const GumboNode* child : child_nodes(element.node))
    if (is_tag(child, tag)) return node_or_undefined(js, element, child);
  return undefined(js);
}
}  // namespace

Value table_caption(JsLock& js, const ElementRef& element) {
  return first_child_tagged(js, element, GUMBO_TAG_CAPTION);
}
Value table_head(JsLock& js, const ElementRef& element) { return first_child_tagged(js, element, GUMBO_TAG_THEAD); }
Value table_foot(JsLock& js, const ElementRef& element) { return first_child_tagged(js, element, GUMBO_TAG_TFOOT); }
Value table_bodies(JsLock& js, const ElementRef& element) {
  return list_of(js, element,
                 descendants_where(element.node, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_TBODY); }));
}
Value table_rows(JsLock& js, const ElementRef& element) {
  return list_of(js, element,
                 descendants_where(element.node, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_TR); }));
}
Value row_cells(JsLock& js, const ElementRef& element) {
  return list_of(js, element, descendants_where(element.node, [](const GumboNode* at) {
                   return is_tag(at, GUMBO_TAG_TD) || is_tag(at, GUMBO_TAG_TH);
                 }));
}

namespace {
// Counts the rows under `scope` in document order; without a scope the row has no position and
// gives -1.
std::int64_t row_position_under(const GumboNode* row, const GumboNode* scope) {
  if (scope == nullptr) return -1;
  return position_among(descendants_where(scope, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_TR); }), row);
}
}  // namespace

// With one row in the head and two in the body, the last row gives 2 here and 1 from
// section_row_index(), which counts inside its own section.
Value row_index(JsLock& js, const ElementRef& element) {
  return number_value(
      js, static_cast<double>(row_position_under(element.node, nearest_ancestor(element.node, GUMBO_TAG_TABLE))));
}
Value section_row_index(JsLock& js, const ElementRef& element) {
  const GumboNode* section = nullptr;
  // The loop stops at the first section found, which is the innermost one.
  for (const GumboNode* up = parent_element(element.node); up != nullptr && section == nullptr; up = parent_element(up))
    if (is_tag(up, GUMBO_TAG_THEAD) || is_tag(up, GUMBO_TAG_TBODY) || is_tag(up, GUMBO_TAG_TFOOT)) section = up;
  return number_value(js, static_cast<double>(row_position_under(element.node, section)));
}
Value cell_index(JsLock& js, const ElementRef& element) {
  const GumboNode* row = nearest_ancestor(element.node, GUMBO_TAG_TR);
  // A cell outside a row gives -1. Data and header cells are counted together below, so in a row
  // of th, td, td the last cell has index 2.
  if (row == nullptr) return number_value(js, -1);
  auto cells =
      descendants_where(row, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_TD) || is_tag(at, GUMBO_TAG_TH); });
  return number_value(js, static_cast<double>(position_among(cells, element.node)));
}
Value text_tracks(JsLock& js, const ElementRef& element) {
  return list_of(js, element,
                 descendants_where(element.node, [](const GumboNode* at) { return is_tag(at, GUMBO_TAG_TRACK); }));
}

// The html:: is needed: a plain option_value would find this function's own name first, which
// hides the helper in the outer namespace.
Value option_value(JsLock& js, const ElementRef& element) { return text_value(js, html::option_value(element.node)); }
Value option_label(JsLock& js, const ElementRef& element) {
  // A label attribute that is present but empty still wins over the text.
  if (auto label = attribute(element.node, "label")) return text_value(js, *label);
  return text_value(js, text_content(element.node));
}
Value option_disabled(JsLock& js, const ElementRef& element) {
  if (has_attribute(element.node, "disabled")) return bool_value(js, true);
  // An option without the attribute is still disabled when the optgroup around it is.
  const GumboNode* group = nearest_ancestor(element.node, GUMBO_TAG_OPTGROUP);
  return bool_value(js, group != nullptr && has_attribute(group, "disabled"));
}
Value option_index(JsLock& js, const ElementRef& element) {
  const GumboNode* list = nullptr;
  for (const GumboNode* up = parent_element(element.node); up != nullptr && list == nullptr; up = parent_element(up))
    if (is_tag(up, GUMBO_TAG_SELECT) || is_tag(up, GUMBO_TAG_DATALIST)) list = up;
  // Outside a select or datalist the index is 0, not -1.
  if (list == nullptr) return number_value(js, 0);
  return number_value(js, static_cast<double>(position_among(options_under(list), element.node)));
}
Value option_form(JsLock& js, const ElementRef& element) {
  if (const GumboNode* form = nearest_ancestor(element.node, GUMBO_TAG_FORM))
    return node_or_undefined(js, element, form);
  // Unlike form_of(), this reads the form attribute of the select around the option, not of the
  // option itself.
  const GumboNode* select = nearest_ancestor(element.node, GUMBO_TAG_SELECT);
  if (select == nullptr) return undefined(js);
  if (auto id = attribute(select, "form")) {
    const GumboNode* target = element.document->element_by_id(*id);
    if (is_tag(target, GUMBO_TAG_FORM)) return node_or_undefined(js, element, target);
  }
  return undefined(js);
}

namespace {
double progress_maximum(const GumboNode* node) {
  // A missing, malformed, zero or negative max becomes 1, so the divisions below never have zero
  // as divisor.
  auto maximum = positive_number(attribute(node, "max"));
  return maximum && *maximum > 0 ? *maximum : 1;
}
}  // namespace

Value progress_max(JsLock& js, const ElementRef& element) { return number_value(js, progress_maximum(element.node)); }
Value progress_value(JsLock& js, const ElementRef& element) {
  // The script gets a fraction of the maximum, not the attribute itself: value 30 with max 120
  // gives 0.25.
  auto value = positive_number(attribute(element.node, "value"));
  return number_value(js, value ? *value / progress_maximum(element.node) : 0);
}
Value progress_position(JsLock& js, const ElementRef& element) {
  // Differs from progress_value() only without a usable value: -1 here, 0 there.
  auto value = positive_number(attribute(element.node, "value"));
  return number_value(js, value ? *value / progress_maximum(element.node) : -1);
}

Value style_type(JsLock& js, const ElementRef& element) {
  // An empty type counts as missing.
  auto type = attribute(element.node, "type");
  return text_value(js, type && !type->empty() ? *type : "text/css");
}

Value span_of(JsLock& js, const ElementRef& element) {
  auto value = attribute(element.node, "span");
  auto number = value ? decimal_integer(*value) : std::nullopt;
  // A number below 1 is raised to 1, so "0" and "-2" both give 1. The template argument is spelled
  // out because std::max() needs one type for both sides and the literal is an int.
  return number_value(js, static_cast<double>(std::max<std::int64_t>(number.value_or(1), 1)));
}

// For members that exist on the element object but have no value to give.
Value nothing(JsLock& js, const ElementRef&) { return undefined(js); }

}  // namespace members

}  // namespace vexa::js::modules::html
