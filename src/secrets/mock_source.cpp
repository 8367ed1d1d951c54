/*
 * Turns the configuration text itself into a fixed key-to-value map and hands it to a MapSource.
 */
#include "secrets/mock_source.h"

#include <map>
#include <string_view>

#include "base/message_format.h"
#include "secrets/config_items.h"
#include "secrets/map_source.h"

namespace vexa::secrets {

base::Result<std::shared_ptr<Source>> make_mock_source(const SourceParams& params) {
  std::map<std::string, std::string> values;
  for (std::string_view item : split_config_items(params.config_argument)) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return base::fail(base::format_message("parsing %q, needs =", item));
    // The split is at the first "=", so "a=b=c" stores "b=c" under "a". A repeated key keeps its
    // last value.
    values[std::string(item.substr(0, equals))] = std::string(item.substr(equals + 1));
  }
  return std::make_shared<MapSource>("this is a mock secret source", std::move(values));
}

}  // namespace vexa::secrets
