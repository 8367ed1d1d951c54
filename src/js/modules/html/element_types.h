/*
 * Ties HTML tag names to class names and member lists through one compile-time table. A row's
 * position serves as its identity: element_type_index turns a tag into that position, and the row
 * count, taken from the same table, doubles as the answer for a tag without a row. Rows may share
 * a member list, so two tags can differ in class name alone.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "js/modules/html/element_members.h"

namespace vexa::js::modules::html {

// The element types by tag name, each with its class name and own members.
struct ElementType {
  // Compared byte for byte in the lookup, so "TD" does not find the "td" row.
  std::string_view tag;
  std::string_view class_name;
  // A view that owns nothing, so the member array must outlive the row; tbody, tfoot and thead all
  // point at one list.
  std::span<const MemberSpec> members;
};

namespace element_types {
using namespace members;
// Indexes follow this order from 0: "a" is 0, "area" 1, "audio" 2. Inserting a row shifts the
// index of those after it. Tags are unique here; with a duplicate, the lookup would stop at the
// first.
inline constexpr ElementType k_all[] = {
    {"a", "AnchorElement", k_link_element_members},
    {"area", "AreaElement", k_link_element_members},
    {"audio", "AudioElement", k_media_element_members},
    {"base", "BaseElement", k_base_members},
    {"button", "ButtonElement", k_button_members},
    {"canvas", "CanvasElement", k_canvas_members},
    {"col", "TableColElement", k_table_col_members},
    {"data", "DataElement", k_data_members},
    {"datalist", "DataListElement", k_data_list_members},
    {"del", "DelElement", k_edit_members},
    {"embed", "EmbedElement", k_embed_members},
    {"fieldset", "FieldSetElement", k_field_set_members},
    {"form", "FormElement", k_form_members},
    {"iframe", "IFrameElement", k_iframe_members},
    {"img", "ImageElement", k_image_members},
    {"input", "InputElement", k_input_members},
    {"ins", "InsElement", k_edit_members},
    {"keygen", "KeygenElement", k_keygen_members},
    {"label", "LabelElement", k_label_members},
    {"legend", "LegendElement", k_legend_members},
    {"li", "LiElement", k_list_item_members},
    {"link", "LinkElement", k_link_members},
    {"map", "MapElement", k_map_members},
    {"meta", "MetaElement", k_meta_members},
    {"meter", "MeterElement", k_meter_members},
    {"object", "ObjectElement", k_object_members},
    {"ol", "OListElement", k_ordered_list_members},
    {"optgroup", "OptGroupElement", k_opt_group_members},
    {"option", "OptionElement", k_option_members},
    {"output", "OutputElement", k_output_members},
    {"param", "ParamElement", k_name_value_members},
    {"pre", "PreElement", k_name_value_members},
    {"progress", "ProgressElement", k_progress_members},
    {"quote", "QuoteElement", k_quote_members},
    {"script", "ScriptElement", k_script_members},
    {"select", "SelectElement", k_select_members},
    {"source", "SourceElement", k_source_members},
    {"style", "StyleElement", k_style_members},
    {"table", "TableElement", k_table_members},
    {"tbody", "TableBodyElement", k_table_section_members},
    {"td", "TableDataCellElement", k_table_data_cell_members},
    {"textarea", "TextAreaElement", k_text_area_members},
    {"tfoot", "TableFootElement", k_table_section_members},
    {"th", "TableHeaderCellElement", k_table_header_cell_members},
    {"thead", "TableHeadElement", k_table_section_members},
    {"time", "TimeElement", k_time_members},
    {"title", "TitleElement", k_title_members},
    {"tr", "TableRowElement", k_table_row_members},
    {"track", "TrackElement", k_track_members},
    {"ul", "UListElement", k_unordered_list_members},
    {"video", "VideoElement", k_media_element_members},
};
}  // namespace element_types

// One past the last valid index, so compare a lookup result with it before subscripting k_all.
inline constexpr std::size_t k_element_type_count = std::size(element_types::k_all);

// The index in element_types::k_all of the type for that tag name; k_element_type_count for none.
std::size_t element_type_index(std::string_view tag);

}  // namespace vexa::js::modules::html
