/*
 * Cuts a configuration at its commas into views of the caller's text, which must outlive them.
 */
#include "secrets/config_items.h"

namespace vexa::secrets {

std::vector<std::string_view> split_config_items(std::string_view configuration) {
  std::vector<std::string_view> items;
  if (configuration.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = configuration.find(',', start);
    if (comma == std::string_view::npos) {
      // Empty items are kept: "a,,b," gives "a", "", "b" and "".
      items.push_back(configuration.substr(start));
      return items;
    }
    items.push_back(configuration.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace vexa::secrets
