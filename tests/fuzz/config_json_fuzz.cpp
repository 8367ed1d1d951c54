// Configuration files: any JSON text through the configuration reader.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto object = nlohmann::json::parse(data, data + size, nullptr, false);
  if (object.is_discarded()) return 0;
  (void)vexa::config::config_from_json(object);
  return 0;
}
