#pragma once

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::dashboard {

// The opening tag after which a report page carries its data: gzip-compressed, base64-encoded
// event envelopes, one a line.
inline constexpr std::string_view k_report_data_tag =
    R"(<script id="data" type="application/json; charset=utf-8; gzip; base64">)";

// One event as a JSON line: {"event":name,"data":payload}; the payload is JSON text.
std::string event_envelope(std::string_view name, std::string_view data);

// The events an HTML report is made of: the configuration, every event in order except the
// cumulative and threshold ones, of which only the latest count. Safe to read while the flush task
// adds to it.
class Reporter {
 public:
  void add(std::string_view name, std::string_view data);
  // How many "snapshot" events there were.
  std::size_t snapshot_count() const;
  // The report data: config, the stored lines, then the latest cumulative and threshold events.
  std::string report_data() const;
  // The page with the data inserted after its data tag; a page without that tag is an error.
  base::Result<std::string> report_html(std::string_view page) const;

 private:
  mutable std::shared_mutex m_mutex;
  std::string m_config;
  std::vector<std::string> m_lines;
  std::string m_cumulative;
  std::string m_threshold;
  std::size_t m_snapshots = 0;
};

// The text as one gzip member at the default compression level.
base::Result<std::string> gzip_text(std::string_view text);

}  // namespace vexa::dashboard
