#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"

namespace vexa::output {

// How the CSV output writes a sample's time; the number is the stored value.
enum class CsvTimeFormat : std::uint8_t {
  unix_seconds = 0,
  unix_milli = 1,
  unix_micro = 2,
  unix_nano = 3,
  rfc3339 = 4,
  rfc3339_nano = 5,
};

std::string_view to_string(CsvTimeFormat format);
// Exact names first, then the lower-cased name; "%s does not belong to TimeFormat values" else.
base::Result<CsvTimeFormat> parse_csv_time_format(std::string_view name);

// The CSV output's settings; each says whether some layer set it.
struct CsvConfig {
  base::NullString file_name = base::NullString::unset("file.csv");
  base::NullDuration save_interval = base::NullDuration::unset(std::chrono::seconds(1));
  base::NullString time_format = base::NullString::unset("unix");

  // This layer with the set fields of a higher one laid over it.
  CsvConfig applied(const CsvConfig& higher) const;
};

// The "csv" entry of the collectors table: "file_name", "save_interval", "time_format".
base::Result<CsvConfig> csv_config_from_json(const nlohmann::json& object);
// VEXA_CSV_FILENAME, VEXA_CSV_SAVE_INTERVAL, VEXA_CSV_TIME_FORMAT.
base::Result<CsvConfig> csv_config_from_environment(const std::map<std::string, std::string>& environment);
// The --out argument: a bare file name, or pairs "fileName=a.csv,timeFormat=rfc3339,saveInterval=2s".
base::Result<CsvConfig> csv_config_from_argument(std::string_view argument);

// Defaults, then the JSON entry, the environment and the argument, each over the one before.
base::Result<CsvConfig> consolidate_csv_config(const std::optional<nlohmann::json>& json_config,
                                               const std::map<std::string, std::string>& environment,
                                               std::string_view argument);

}  // namespace vexa::output
