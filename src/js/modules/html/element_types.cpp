/*
 * Scans the element type table from the front, comparing tags exactly, until a row matches.
 */
#include "js/modules/html/element_types.h"

namespace vexa::js::modules::html {

std::size_t element_type_index(std::string_view tag) {
  for (std::size_t index = 0; index < k_element_type_count; ++index)
    if (element_types::k_all[index].tag == tag) return index;
  return k_element_type_count;
}

}  // namespace vexa::js::modules::html
