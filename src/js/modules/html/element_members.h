/*
 * Describes, as constant tables, which members the types of HTML element offer to scripts and
 * where the values come from. A table entry is a MemberSpec made by one of the small builders,
 * text() to computed(), and member_value() turns an entry and an element into a script value. What
 * cannot be read from one attribute goes through a ComputedMember function, and one such function
 * can serve several tables. Builders, value lists and macros come before the tables because the
 * tables are constant expressions that use them.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "js/engine/binding.h"
#include "js/modules/html/element_ref.h"

namespace vexa::js::modules::html {

// The members an element type has besides those of every element, as data: which attribute each
// reads and how. Every member is a method of the script's element object.

enum class MemberKind : std::uint8_t {
  text,        // the attribute, or ""
  url,         // the attribute resolved against the selection's URL
  boolean,     // whether the attribute is present
  integer,     // the attribute as a decimal integer, or the default
  enumerated,  // the attribute when allowed, else the default (undefined when `undefined_default`)
  computed,    // worked out by `compute`
};

using ComputedMember = base::Result<v8::Local<v8::Value>> (*)(JsLock& js, const ElementRef& element);

// One member of an element type. Which fields count depends on `kind`, and the builders below set
// just those. They use designated initializers, which have to follow the order of the fields, so
// moving a field here means changing them as well.
struct MemberSpec {
  // The name the script uses. The views in this struct own nothing, so they must refer to text
  // that outlives the table, such as literals.
  std::string_view name;
  MemberKind kind = MemberKind::text;
  // Stays empty for computed members, whose function picks its own attributes.
  std::string_view attribute;
  // Used for a missing attribute and for one that is not a decimal integer.
  std::int64_t default_number = 0;
  // Refers to one of the lists below without owning it. Values are compared exactly first and then
  // without regard to case, and the script sees the spelling given here.
  std::span<const std::string_view> allowed;
  // Given when nothing in `allowed` matches; it need not be in that list itself.
  std::string_view default_text;
  // Checked before `default_text`, which is then ignored.
  bool undefined_default = false;
  // Has to be set for a computed member, because member_value() calls it as it stands.
  ComputedMember compute = nullptr;
};

// Reads the tree at the time of the call. A missing or malformed attribute is no failure and gives
// the default of its kind; a failed result can come from a computed member such as relList.
base::Result<v8::Local<v8::Value>> member_value(JsLock& js, const ElementRef& element, const MemberSpec& spec);

namespace members {

// This and the next builders are constexpr so that the tables can be built at compile time. Use
// this one when the script should see the attribute exactly as written.
constexpr MemberSpec text(std::string_view name, std::string_view attribute) {
  return {.name = name, .kind = MemberKind::text, .attribute = attribute};
}
// For attributes holding one address; a list such as srcset is given by text() instead.
constexpr MemberSpec url(std::string_view name, std::string_view attribute) {
  return {.name = name, .kind = MemberKind::url, .attribute = attribute};
}
// Presence alone decides, so disabled="false" still gives true.
constexpr MemberSpec flag(std::string_view name, std::string_view attribute) {
  return {.name = name, .kind = MemberKind::boolean, .attribute = attribute};
}
// The fallback is what the script sees without a usable number, such as -1 for an input's
// maxLength and 1 for a cell's colSpan.
constexpr MemberSpec integer(std::string_view name, std::string_view attribute, std::int64_t fallback) {
  return {.name = name, .kind = MemberKind::integer, .attribute = attribute, .default_number = fallback};
}
// A list can leave out the fallback, because an unlisted value ends there anyway: with {"post"}
// and "get", the values "get", "GET" and "put" all give "get".
constexpr MemberSpec choice(std::string_view name, std::string_view attribute,
                            std::span<const std::string_view> allowed, std::string_view fallback) {
  return {.name = name,
          .kind = MemberKind::enumerated,
          .attribute = attribute,
          .allowed = allowed,
          .default_text = fallback};
}
// For members where the script must be able to tell a missing or unknown value from a listed one.
constexpr MemberSpec choice_or_undefined(std::string_view name, std::string_view attribute,
                                         std::span<const std::string_view> allowed) {
  return {.name = name,
          .kind = MemberKind::enumerated,
          .attribute = attribute,
          .allowed = allowed,
          .undefined_default = true};
}
// Names no attribute: the function gets the whole element and can look at its surroundings and URL
// too.
constexpr MemberSpec computed(std::string_view name, ComputedMember compute) {
  return {.name = name, .kind = MemberKind::computed, .compute = compute};
}

// Members worked out from the tree or the URL.
base::Result<v8::Local<v8::Value>> link_hash(JsLock& js, const ElementRef& element);
// Joins host and port with a colon, as in "localhost:8080", or gives the host alone when the
// parsed URL has no port.
base::Result<v8::Local<v8::Value>> link_host(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> link_hostname(JsLock& js, const ElementRef& element);
// Outside file URLs, joins scheme, host and port and leaves out user name, password and path.
base::Result<v8::Local<v8::Value>> link_origin(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> link_password(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> link_pathname(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> link_port(JsLock& js, const ElementRef& element);
// Keeps the colon, as in "https:"; an href that cannot be parsed gives a lone ":".
base::Result<v8::Local<v8::Value>> link_protocol(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> link_search(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> link_username(JsLock& js, const ElementRef& element);
// Stands behind toString and uses the same helper as the link's href member, so both give the same
// text.
base::Result<v8::Local<v8::Value>> link_href(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> base_href(JsLock& js, const ElementRef& element);
// Makes a new array on each call, so a script that changes it does not change the element.
base::Result<v8::Local<v8::Value>> rel_list(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> own_text(JsLock& js, const ElementRef& element);
// Shared by controls, labels, legends and objects; options have option_form(), which looks at the
// select for the form attribute.
base::Result<v8::Local<v8::Value>> form_of(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> labels_of(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> label_control(JsLock& js, const ElementRef& element);
// Counts fieldsets among the controls, which fieldset_elements() does not.
base::Result<v8::Local<v8::Value>> form_elements(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> fieldset_elements(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> form_length(JsLock& js, const ElementRef& element);
// Equals the length of the options list, options in groups included.
base::Result<v8::Local<v8::Value>> select_length(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> textarea_length(JsLock& js, const ElementRef& element);
// Serves select and datalist alike, in document order.
base::Result<v8::Local<v8::Value>> options_of(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> selected_options(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> selected_index(JsLock& js, const ElementRef& element);
// Gives "" when no option carries the selected attribute; a script can tell that from a selected
// option with an empty value by selected_index() being -1.
base::Result<v8::Local<v8::Value>> select_value(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> select_type(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> select_size(JsLock& js, const ElementRef& element);
// Undefined for types such as checkbox and file, even when the list attribute is there.
base::Result<v8::Local<v8::Value>> input_list(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> map_areas(JsLock& js, const ElementRef& element);
// Searches the whole document, since images that use a map need not be near it.
base::Result<v8::Local<v8::Value>> map_images(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> table_caption(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> table_head(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> table_foot(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> table_bodies(JsLock& js, const ElementRef& element);
// Works from the element it is given, so one function serves whole tables and single sections.
base::Result<v8::Local<v8::Value>> table_rows(JsLock& js, const ElementRef& element);
// Header and data cells come in one list, in document order, and cell_index() counts them the same
// way.
base::Result<v8::Local<v8::Value>> row_cells(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> row_index(JsLock& js, const ElementRef& element);
// Gives -1 for a row that is not inside a thead, tbody or tfoot.
base::Result<v8::Local<v8::Value>> section_row_index(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> cell_index(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> text_tracks(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> option_value(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> option_label(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> option_disabled(JsLock& js, const ElementRef& element);
// Position in the nearest select or datalist, counted through groups: after a group of three
// options, the first option of the second group has index 3.
base::Result<v8::Local<v8::Value>> option_index(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> option_form(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> progress_max(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> progress_value(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> progress_position(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> style_type(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> span_of(JsLock& js, const ElementRef& element);
base::Result<v8::Local<v8::Value>> nothing(JsLock& js, const ElementRef& element);
// Makes one function per text, so that a constant can stand in a table as a plain ComputedMember
// pointer.
template <const char* Text>
base::Result<v8::Local<v8::Value>> fixed_text(JsLock& js, const ElementRef&) {
  return v8::Local<v8::Value>(js.string(Text));
}

// These are named arrays with static storage because a string literal cannot be the template
// argument of fixed_text().
inline constexpr char k_fieldset[] = "fieldset";
inline constexpr char k_keygen[] = "keygen";
inline constexpr char k_output[] = "output";
inline constexpr char k_textarea[] = "textarea";

// Used with the fallback "", so an unknown policy reads like a missing one.
inline constexpr std::string_view k_referrer_policies[] = {"no-referrer", "no-referrer-when-downgrade", "origin",
                                                           "origin-when-cross-origin", "unsafe-url"};
// Used through choice_or_undefined(): both a missing attribute and an empty crossorigin="" give
// undefined.
inline constexpr std::string_view k_cross_origins[] = {"anonymous", "use-credentials"};
// "auto" is not listed because it is the fallback in the media members.
inline constexpr std::string_view k_preloads[] = {"none", "metadata"};
// "submit" is left to the fallback, so a button with an unknown type reads "submit".
inline constexpr std::string_view k_button_types[] = {"button", "menu", "reset"};
// "text" is absent because it is the fallback for inputs: type="DATE" gives "date", and an unknown
// type gives "text".
inline constexpr std::string_view k_input_types[] = {
    "button",   "checkbox", "color", "date",  "datetime-local", "email",  "file", "hidden", "image", "month", "number",
    "password", "radio",    "range", "reset", "search",         "submit", "tel",  "time",   "url",   "week"};
// The URL-encoded type is the fallback wherever this list is used.
inline constexpr std::string_view k_enctypes[] = {"multipart/form-data", "text/plain"};
// Shared by a form's method and the formMethod of buttons and inputs, with "get" as the fallback.
inline constexpr std::string_view k_methods[] = {"post"};
// Only "off" is told apart; a value such as "email" reads "on", like a missing attribute.
inline constexpr std::string_view k_autocompletes[] = {"off"};
// "sentences" is the fallback, so autocapitalize="on" reads "sentences".
inline constexpr std::string_view k_autocapitalizes[] = {"off", "none", "words", "characters"};
inline constexpr std::string_view k_wraps[] = {"hard", "off"};
inline constexpr std::string_view k_key_types[] = {"DSA", "EC"};
inline constexpr std::string_view k_http_equivs[] = {"default-style", "refresh"};
// Both cases of a letter are listed because they mean different numbering, which relies on the
// exact match being tried first; "1" is the fallback.
inline constexpr std::string_view k_ordered_list_types[] = {"a", "A", "i", "I"};
// Unlike the list above, this one names "1": its fallback is "", and an item's own "1" has to be
// told from no type.
inline constexpr std::string_view k_list_item_types[] = {"1", "a", "A", "i", "I", "disc", "circle", "square"};
// The fallback is "", so a header cell without a scope and one with an unknown scope read alike.
inline constexpr std::string_view k_scopes[] = {"row", "col", "rowgroup", "colgroup"};
inline constexpr std::string_view k_track_kinds[] = {"captions", "chapters", "descriptions", "metadata"};

// A macro because an array initializer cannot take in another array. It has no trailing comma, so
// a table can put it last or alone, and it must be expanded where the builder names can be found,
// as in this namespace.
#define VEXA_HTML_LINK_MEMBERS                                                                                  \
  text("accessKey", "accesskey"), text("download", "download"), computed("hash", &link_hash),                   \
      computed("host", &link_host), computed("hostname", &link_hostname), url("href", "href"),                  \
      text("hrefLang", "hreflang"), computed("origin", &link_origin), computed("password", &link_password),     \
      computed("pathname", &link_pathname), computed("port", &link_port), computed("protocol", &link_protocol), \
      choice("referrerPolicy", "referrerpolicy", k_referrer_policies, ""), text("rel", "rel"),                  \
      computed("relList", &rel_list), computed("search", &link_search), text("target", "target"),               \
      computed("text", &own_text), text("type", "type"), computed("username", &link_username),                  \
      computed("toString", &link_href)

// muted and defaultMuted read the same attribute: the members show the markup, and there is no
// player state to differ from it.
#define VEXA_HTML_MEDIA_MEMBERS                                                                                      \
  flag("autoplay", "autoplay"), flag("controls", "controls"),                                                        \
      choice_or_undefined("crossOrigin", "crossorigin", k_cross_origins), text("currentSrc", "src"),                 \
      flag("defaultMuted", "muted"), flag("loop", "loop"), text("mediaGroup", "mediagroup"), flag("muted", "muted"), \
      choice("preload", "preload", k_preloads, "auto"), url("src", "src"), computed("textTracks", &text_tracks)

// The submission overrides use the same lists and fallbacks as the form table. A missing
// formmethod therefore reads "get", whatever the form's own method is.
#define VEXA_HTML_FORM_FIELD_MEMBERS                                                                  \
  computed("form", &form_of), url("formAction", "formaction"),                                        \
      choice("formEnctype", "formenctype", k_enctypes, "application/x-www-form-urlencoded"),          \
      choice("formMethod", "formmethod", k_methods, "get"), flag("formNoValidate", "formnovalidate"), \
      text("formTarget", "formtarget"), computed("labels", &labels_of), text("name", "name")

// A missing span reads 1. The number is not clamped as span_of() does for columns, so rowspan="0"
// gives 0.
#define VEXA_HTML_CELL_MEMBERS                                                                    \
  integer("colSpan", "colspan", 1), integer("rowSpan", "rowspan", 1), text("headers", "headers"), \
      computed("cellIndex", &cell_index)

// Script names are case-sensitive and can differ from the attribute's: hrefLang here reads
// hreflang, while k_link_members uses hreflang for both.
inline constexpr MemberSpec k_link_element_members[] = {VEXA_HTML_LINK_MEMBERS};
inline constexpr MemberSpec k_media_element_members[] = {VEXA_HTML_MEDIA_MEMBERS};
// href is computed and not a url() member because it has its own fallback to the selection's URL.
inline constexpr MemberSpec k_base_members[] = {computed("href", &base_href), text("target", "target")};
// tabIndex reads 0 both for a missing attribute and for tabindex="0".
inline constexpr MemberSpec k_button_members[] = {text("accessKey", "accesskey"),
                                                  flag("autofocus", "autofocus"),
                                                  flag("disabled", "disabled"),
                                                  integer("tabIndex", "tabindex", 0),
                                                  choice("type", "type", k_button_types, "submit"),
                                                  text("value", "value"),
                                                  VEXA_HTML_FORM_FIELD_MEMBERS};
inline constexpr MemberSpec k_canvas_members[] = {integer("height", "height", 150), integer("width", "width", 150)};
// Goes through span_of() and not integer() so that a span below 1 reads 1.
inline constexpr MemberSpec k_table_col_members[] = {computed("span", &span_of)};
inline constexpr MemberSpec k_data_members[] = {text("value", "value")};
inline constexpr MemberSpec k_data_list_members[] = {computed("options", &options_of)};
// cite is given as written, even with a base URL.
inline constexpr MemberSpec k_edit_members[] = {text("cite", "cite"), text("dateTime", "datetime")};
// Sizes are text here, so "100%" reaches the script unchanged; the image table takes them as
// integers.
inline constexpr MemberSpec k_embed_members[] = {text("height", "height"), url("src", "src"), text("type", "type"),
                                                 text("width", "width")};
// type is a constant and does not look at the markup; validity can be called but gives undefined.
inline constexpr MemberSpec k_field_set_members[] = {
    flag("disabled", "disabled"), computed("elements", &fieldset_elements),  computed("form", &form_of),
    text("name", "name"),         computed("type", &fixed_text<k_fieldset>), computed("validity", &nothing)};
// encoding and enctype are two names for one attribute. elements and length share their test for
// controls, so they agree.
inline constexpr MemberSpec k_form_members[] = {
    text("acceptCharset", "accept-charset"),
    url("action", "action"),
    choice("autocomplete", "autocomplete", k_autocompletes, "on"),
    computed("elements", &form_elements),
    choice("encoding", "enctype", k_enctypes, "application/x-www-form-urlencoded"),
    choice("enctype", "enctype", k_enctypes, "application/x-www-form-urlencoded"),
    computed("length", &form_length),
    choice("method", "method", k_methods, "get"),
    text("name", "name"),
    flag("noValidate", "novalidate"),
    text("target", "target")};
inline constexpr MemberSpec k_iframe_members[] = {flag("allowfullscreen", "allowfullscreen"),
                                                  text("height", "height"),
                                                  text("name", "name"),
                                                  choice("referrerPolicy", "referrerpolicy", k_referrer_policies, ""),
                                                  url("src", "src"),
                                                  text("width", "width")};
// currentSrc equals src, as no candidate is chosen from srcset. A height such as "50%" is no
// integer and reads 0.
inline constexpr MemberSpec k_image_members[] = {text("alt", "alt"),
                                                 choice_or_undefined("crossOrigin", "crossorigin", k_cross_origins),
                                                 url("currentSrc", "src"),
                                                 integer("height", "height", 0),
                                                 flag("isMap", "ismap"),
                                                 text("name", "name"),
                                                 choice("referrerPolicy", "referrerpolicy", k_referrer_policies, ""),
                                                 text("sizes", "sizes"),
                                                 url("src", "src"),
                                                 text("srcset", "srcset"),
                                                 text("useMap", "usemap"),
                                                 integer("width", "width", 0)};
// checked and defaultChecked read one attribute, and so do value and defaultValue, since nothing
// here tracks what a user typed. maxLength reads -1 without a limit, which a script can tell from
// maxlength="0".
inline constexpr MemberSpec k_input_members[] = {text("accept", "accept"),
                                                 text("accessKey", "accesskey"),
                                                 text("alt", "alt"),
                                                 choice("autocomplete", "autocomplete", k_autocompletes, "on"),
                                                 flag("autofocus", "autofocus"),
                                                 flag("checked", "checked"),
                                                 flag("defaultChecked", "checked"),
                                                 text("defaultValue", "value"),
                                                 text("dirName", "dirname"),
                                                 flag("disabled", "disabled"),
                                                 text("height", "height"),
                                                 computed("list", &input_list),
                                                 text("max", "max"),
                                                 integer("maxLength", "maxlength", -1),
                                                 text("min", "min"),
                                                 flag("multiple", "multiple"),
                                                 text("pattern", "pattern"),
                                                 text("placeholder", "placeholder"),
                                                 flag("readonly", "readonly"),
                                                 flag("required", "required"),
                                                 integer("size", "size", 0),
                                                 url("src", "src"),
                                                 text("step", "step"),
                                                 integer("tabIndex", "tabindex", 0),
                                                 choice("type", "type", k_input_types, "text"),
                                                 text("value", "value"),
                                                 text("width", "width"),
                                                 VEXA_HTML_FORM_FIELD_MEMBERS};
// keytype has "RSA" as its fallback, so a missing and an unknown key type read alike.
inline constexpr MemberSpec k_keygen_members[] = {flag("autofocus", "autofocus"),
                                                  text("challenge", "challenge"),
                                                  flag("disabled", "disabled"),
                                                  computed("form", &form_of),
                                                  choice("keytype", "keytype", k_key_types, "RSA"),
                                                  computed("labels", &labels_of),
                                                  text("name", "name"),
                                                  computed("type", &fixed_text<k_keygen>)};
// The for attribute is called htmlFor here, as in the DOM, because "for" is a reserved word in
// scripts.
inline constexpr MemberSpec k_label_members[] = {computed("control", &label_control), computed("form", &form_of),
                                                 text("htmlFor", "for")};
// form_of() climbs past the fieldset around the legend until it meets a form.
inline constexpr MemberSpec k_legend_members[] = {text("accessKey", "accesskey"), computed("form", &form_of)};
// value reads 0 both when it is missing and when it is "0".
inline constexpr MemberSpec k_list_item_members[] = {choice("type", "type", k_list_item_types, ""),
                                                     integer("value", "value", 0)};
// crossOrigin can be undefined here, while referrerPolicy gives "" when missing. relList splits
// the same text that rel gives whole.
inline constexpr MemberSpec k_link_members[] = {choice_or_undefined("crossOrigin", "crossorigin", k_cross_origins),
                                                url("href", "href"),
                                                text("hreflang", "hreflang"),
                                                text("media", "media"),
                                                choice("referrerPolicy", "referrerpolicy", k_referrer_policies, ""),
                                                text("rel", "rel"),
                                                computed("relList", &rel_list),
                                                text("target", "target"),
                                                text("type", "type")};
// areas looks below the map, while images looks through the document for a usemap that names it.
inline constexpr MemberSpec k_map_members[] = {computed("areas", &map_areas), computed("images", &map_images),
                                               text("name", "name")};
inline constexpr MemberSpec k_meta_members[] = {
    text("content", "content"), choice("httpEquiv", "http-equiv", k_http_equivs, "content-type"), text("name", "name")};
inline constexpr MemberSpec k_meter_members[] = {integer("high", "high", 0), computed("labels", &labels_of),
                                                 integer("low", "low", 0),   integer("max", "max", 0),
                                                 integer("min", "min", 0),   integer("optimum", "optimum", 0)};
// data is resolved like a src, while useMap keeps its leading "#" and the sizes stay text.
inline constexpr MemberSpec k_object_members[] = {url("data", "data"),
                                                  computed("form", &form_of),
                                                  text("height", "height"),
                                                  text("name", "name"),
                                                  integer("tabIndex", "tabindex", 0),
                                                  text("type", "type"),
                                                  flag("typeMustMatch", "typemustmatch"),
                                                  text("useMap", "usemap"),
                                                  text("width", "width")};
// type keeps "a" and "A" apart; a missing or unknown type reads "1".
inline constexpr MemberSpec k_ordered_list_members[] = {flag("reversed", "reversed"), integer("start", "start", 0),
                                                        choice("type", "type", k_ordered_list_types, "1")};
inline constexpr MemberSpec k_opt_group_members[] = {flag("disabled", "disabled"), text("label", "label")};
// disabled is computed and not a flag() because an optgroup around the option can disable it too,
// and label because it falls back to the option's text.
inline constexpr MemberSpec k_option_members[] = {
    flag("defaultSelected", "selected"), computed("disabled", &option_disabled), computed("form", &option_form),
    computed("index", &option_index),    computed("label", &option_label),       flag("selected", "selected"),
    computed("text", &own_text),         computed("value", &option_value)};
// value and defaultValue both give the element's text, so they do not differ.
inline constexpr MemberSpec k_output_members[] = {
    computed("defaultValue", &own_text), computed("form", &form_of), text("htmlFor", "for"),
    computed("labels", &labels_of),      text("name", "name"),       computed("type", &fixed_text<k_output>),
    computed("value", &own_text)};
inline constexpr MemberSpec k_name_value_members[] = {text("name", "name"), text("value", "value")};
// value and position are both fractions of max; they part only when there is no usable value.
inline constexpr MemberSpec k_progress_members[] = {computed("labels", &labels_of), computed("max", &progress_max),
                                                    computed("position", &progress_position),
                                                    computed("value", &progress_value)};
inline constexpr MemberSpec k_quote_members[] = {text("cite", "cite")};
// crossOrigin is plain text here: a missing attribute gives "" and not undefined, and an unknown
// value comes through as written.
inline constexpr MemberSpec k_script_members[] = {
    flag("async", "async"),      text("charset", "charset"),   text("crossOrigin", "crossorigin"),
    flag("defer", "defer"),      flag("noModule", "nomodule"), url("src", "src"),
    computed("text", &own_text), text("type", "type")};
// selectedIndex counts in the same list that options gives, so the entry at that index is the
// first selected option. size and type follow from the multiple attribute.
inline constexpr MemberSpec k_select_members[] = {flag("autofocus", "autofocus"),
                                                  flag("disabled", "disabled"),
                                                  computed("form", &form_of),
                                                  computed("labels", &labels_of),
                                                  computed("length", &select_length),
                                                  flag("multiple", "multiple"),
                                                  text("name", "name"),
                                                  computed("options", &options_of),
                                                  flag("required", "required"),
                                                  computed("selectedIndex", &selected_index),
                                                  computed("selectedOptions", &selected_options),
                                                  computed("size", &select_size),
                                                  integer("tabIndex", "tabindex", 0),
                                                  computed("type", &select_type),
                                                  computed("value", &select_value)};
// src is one address and is resolved; srcset is a list and is given as written.
inline constexpr MemberSpec k_source_members[] = {text("keySystem", "keysystem"), text("media", "media"),
                                                  text("sizes", "sizes"),         url("src", "src"),
                                                  text("srcset", "srcset"),       text("type", "type")};
inline constexpr MemberSpec k_style_members[] = {text("media", "media"), computed("type", &style_type)};
// caption, tHead and tFoot look for one direct child and can be undefined, while rows and tBodies
// give lists, empty when there is nothing to list.
inline constexpr MemberSpec k_table_members[] = {
    computed("caption", &table_caption), computed("rows", &table_rows),  flag("sortable", "sortable"),
    computed("tBodies", &table_bodies),  computed("tFoot", &table_foot), computed("tHead", &table_head)};
inline constexpr MemberSpec k_table_section_members[] = {computed("rows", &table_rows)};
inline constexpr MemberSpec k_table_data_cell_members[] = {VEXA_HTML_CELL_MEMBERS};
// Adds to the members that data cells have, so a change to the macro reaches both tables.
inline constexpr MemberSpec k_table_header_cell_members[] = {
    text("abbr", "abbr"), choice("scope", "scope", k_scopes, ""), flag("sorted", "sorted"), VEXA_HTML_CELL_MEMBERS};
// maxLength reads 0 without the attribute, where an input reads -1. length measures the same text
// that value gives.
inline constexpr MemberSpec k_text_area_members[] = {
    text("accessKey", "accesskey"),
    choice("autocapitalize", "autocapitalize", k_autocapitalizes, "sentences"),
    choice("autocomplete", "autocomplete", k_autocompletes, "on"),
    integer("cols", "cols", 0),
    text("defaultValue", "value"),
    computed("form", &form_of),
    computed("labels", &labels_of),
    computed("length", &textarea_length),
    integer("maxLength", "maxlength", 0),
    text("placeholder", "placeholder"),
    flag("readOnly", "readonly"),
    flag("required", "required"),
    integer("rows", "rows", 0),
    integer("tabIndex", "tabindex", 0),
    computed("type", &fixed_text<k_textarea>),
    text("value", "value"),
    choice("wrap", "wrap", k_wraps, "soft")};
// The script's name is all lower case here, but dateTime in k_edit_members.
inline constexpr MemberSpec k_time_members[] = {text("datetime", "datetime")};
inline constexpr MemberSpec k_title_members[] = {computed("text", &own_text)};
// The two indexes differ in what they count: rows of the nearest table, or rows of the nearest
// section.
inline constexpr MemberSpec k_table_row_members[] = {computed("cells", &row_cells), computed("rowIndex", &row_index),
                                                     computed("sectionRowIndex", &section_row_index)};
// src is resolved, while label and srclang come as written.
inline constexpr MemberSpec k_track_members[] = {flag("default", "default"),
                                                 choice("kind", "kind", k_track_kinds, "subtitle"),
                                                 text("label", "label"), url("src", "src"), text("srclang", "srclang")};
// type is not held to a list as it is for ordered lists, so an unknown value comes through as
// written.
inline constexpr MemberSpec k_unordered_list_members[] = {text("type", "type")};

#undef VEXA_HTML_LINK_MEMBERS
#undef VEXA_HTML_MEDIA_MEMBERS
#undef VEXA_HTML_FORM_FIELD_MEMBERS
#undef VEXA_HTML_CELL_MEMBERS

}  // namespace members

}  // namespace vexa::js::modules::html
