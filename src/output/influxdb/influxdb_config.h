#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"

namespace vexa::output {

// The InfluxDB output's settings; each says whether some layer set it.
struct InfluxdbConfig {
  base::NullString address = base::NullString::unset("http://localhost:8086");
  base::NullString proxy;
  base::NullString username;
  base::NullString password;
  base::NullBool insecure = base::NullBool::unset(false);
  // Bytes per UDP datagram; 0 means the UDP writer's default.
  base::NullInt payload_size;
  base::NullDuration push_interval = base::NullDuration::unset(std::chrono::seconds(1));
  base::NullInt concurrent_writes = base::NullInt::unset(4);
  base::NullString database = base::NullString::unset("vexa");
  base::NullString precision;
  base::NullString retention;
  base::NullString consistency;
  std::vector<std::string> tags_as_fields = {"vu", "iter", "url"};

  // This layer with the set fields of a higher one laid over it.
  InfluxdbConfig applied(const InfluxdbConfig& higher) const;
};

// The "influxdb" entry of the collectors table.
base::Result<InfluxdbConfig> influxdb_config_from_json(const nlohmann::json& object);
// VEXA_INFLUXDB_ADDR and the other VEXA_INFLUXDB_* variables.
base::Result<InfluxdbConfig> influxdb_config_from_environment(const std::map<std::string, std::string>& environment);
// The --out argument as a URL: http://user:password@host:8086/database?precision=s&tagsAsFields=vu:int
base::Result<InfluxdbConfig> influxdb_config_from_argument(std::string_view argument);

// Defaults, then the JSON entry, the environment and the argument, each over the one before.
base::Result<InfluxdbConfig> consolidate_influxdb_config(const std::optional<nlohmann::json>& json_config,
                                                         const std::map<std::string, std::string>& environment,
                                                         std::string_view argument);

}  // namespace vexa::output
