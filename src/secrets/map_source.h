#pragma once

#include <map>
#include <string>
#include <utility>

#include "secrets/source.h"

namespace vexa::secrets {

// A source whose values were all known when it was made (the file and mock sources); it only reads
// its map afterwards, so any number of threads may ask it at once.
class MapSource final : public Source {
 public:
  MapSource(std::string description, std::map<std::string, std::string> values)
      : m_description(std::move(description)), m_values(std::move(values)) {}

  std::string description() const override { return m_description; }
  base::Result<std::string> get(const std::string& key) override;

 private:
  std::string m_description;
  std::map<std::string, std::string> m_values;
};

}  // namespace vexa::secrets
