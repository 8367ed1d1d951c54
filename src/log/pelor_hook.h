#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "log/async_hook.h"
#include "log/http_post.h"

namespace vexa::log {

using LabelMap = std::map<std::string, std::string>;
using LabelList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view k_default_pelor_address = "http://127.0.0.1:3100/pelor/api/v1/push";

struct PelorConfig {
  HttpAddress address;
  HttpHeaders headers;
  LabelList labels;
  std::size_t limit = 100;
  std::size_t message_max_size = 1'048'576;
  LogLevel least_severe = LogLevel::trace;
  // Absent: every label stays a label.
  std::optional<std::vector<std::string>> allowed_labels;
  std::chrono::nanoseconds push_period = std::chrono::seconds(1);
  bool profile = false;
};

// Parses "pelor" (all defaults) or "pelor=url[,key=value...]".
base::Result<PelorConfig> pelor_config_from_line(std::string_view line);

// Moves the labels that are not allowed (sorted by name) into the text as " name=value".
std::string filter_labels(const std::optional<std::vector<std::string>>& allowed, LabelMap& labels, std::string text);

// One entry waiting to be pushed.
struct PelorEntry {
  LabelMap labels;
  std::int64_t time_nanoseconds = 0;
  std::string line;
};

// A push request body: streams of lines grouped by equal label maps, in the order first seen.
class PelorPushMessage {
 public:
  explicit PelorPushMessage(std::size_t max_size) : m_max_size(max_size) {}
  void add(const PelorEntry& entry);
  // Compact JSON; lines longer than the maximum keep their two ends around an omission note.
  std::string to_json() const;

 private:
  struct Stream {
    LabelMap labels;
    std::vector<std::pair<std::int64_t, std::string>> values;
  };
  std::vector<Stream> m_streams;
  std::size_t m_max_size;
};

// Sends entries in batches to a log-aggregation service; at most `limit` entries per period,
// with a notice of how many were dropped beyond that.
class PelorHook final : public AsyncHook {
 public:
  PelorHook(PelorConfig config, std::shared_ptr<base::Logger> fallback_logger);

  bool fires_at(LogLevel level) const override { return level >= m_config.least_severe; }
  void fire(LogEntry& entry, std::string& message, LogFields& fields) override;
  void listen(const base::Context& context) override;

  const PelorConfig& config() const { return m_config; }
  const std::string& dropped_message_template() const { return m_dropped_message; }

 private:
  struct QueuedEntry {
    std::chrono::system_clock::time_point time;
    LogLevel level;
    std::string message;
    LogFields fields;
  };
  struct Batch {
    std::vector<PelorEntry> entries;
    std::size_t dropped = 0;
    std::int64_t cutoff_nanoseconds = 0;
  };

  PelorEntry make_entry(QueuedEntry queued) const;
  void run_pusher(base::Channel<Batch> batches);
  void push(std::vector<PelorEntry>& pending, Batch batch);

  PelorConfig m_config;
  std::shared_ptr<base::Logger> m_fallback_logger;
  base::Channel<QueuedEntry> m_entries{1000};
  LabelMap m_dropped_labels;
  std::string m_dropped_message;
};

}  // namespace vexa::log
