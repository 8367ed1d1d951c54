/*
 * Batches log entries and posts them as JSON to a push address. fire() queues a copy of each
 * entry; listen() turns the copies into labelled entries and, once per push period, hands a batch
 * with a cutoff time to a second thread. There run_pusher() keeps the entries not yet sent, and
 * push() sorts them, sends those older than the cutoff and leaves the rest for a later batch. When
 * the context ends, listen() hands over a last batch, closes the channel and waits for the thread.
 */
#include "log/pelor_hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/duration.h"
#include "base/message_format.h"
#include "log/config_line.h"

namespace vexa::log {

namespace {

using Clock = std::chrono::system_clock;

std::int64_t nanoseconds_since_epoch(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

base::Result<std::int64_t> parse_decimal(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so `12x` is caught by comparing `end`.
  // A value too large for 64 bits fails too; `-5` passes and is left to the caller.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return base::fail(base::format_message("strconv.ParseInt: parsing %q: invalid syntax", text));
  }
  return value;
}

base::Result<HttpAddress> pelor_address(std::string_view value) {
  // The flag's help offers "pelor=host:port": such an address gets the default scheme and path.
  if (value.find("://") == std::string_view::npos) {
    // `host:3100` is posted to port 3100 of `host` at this path; a value that names a scheme does
    // not get the path added.
    return parse_http_address("http://" + std::string(value) + "/pelor/api/v1/push");
  }
  return parse_http_address(value);
}

// Byte offsets of each UTF-8 code point's start.
std::vector<std::size_t> code_point_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) starts.push_back(index);
  }
  return starts;
}

std::string limited_line(const std::string& line, std::size_t max_size) {
  if (line.size() <= max_size) return line;
  const auto starts = code_point_starts(line);
  if (starts.size() <= max_size) return line;
  const std::size_t half = max_size / 2;
  // Cutting at code point starts keeps multi-byte characters whole. With a limit of 10 and 30 code
  // points, the first 5 and the last 5 stay and the notice says 20 were omitted; the notice itself
  // comes on top of the limit.
  const std::size_t head_end = starts[half];
  const std::size_t tail_start = starts[starts.size() - half];
  return line.substr(0, head_end) + fmt::format("... omitting {} characters ...", starts.size() - max_size) +
         line.substr(tail_start);
}

std::string elapsed(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return base::format_duration(std::chrono::duration_cast<base::Duration>(to - from));
}

// Label text that goes into the notice's format pattern must not add verbs of its own.
std::string escape_percent(std::string_view text) {
  std::string escaped;
  for (char character : text) {
    escaped += character;
    if (character == '%') escaped += '%';
  }
  return escaped;
}

std::string json_string(std::string_view text) {
  // By default dump() throws on invalid UTF-8; with `replace` a bad byte in a log line becomes
  // U+FFFD and the push still goes out.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

base::Result<PelorConfig> pelor_config_from_line(std::string_view line) {
  PelorConfig config;
  config.address = *parse_http_address(k_default_pelor_address);
  if (line == "pelor") return config;
  // Only the text before the first "=" is compared, so options need `pelor=` in front:
  // `pelor,level=info` yields `pelor,level` and is refused.
  if (line.substr(0, line.find('=')) != "pelor") {
    return base::fail(
        base::format_message("pelor configuration should be in the form `pelor=url-to-push` but is `%s`", line));
  }
  auto tokens = parse_config_line(line);
  if (!tokens) return base::fail(base::format_message("error while parsing pelor configuration %w", tokens.error()));

  for (const auto& token : *tokens) {
    const std::string& key = token.key;
    const std::string& value = token.value;
    if (key == "pelor") {
      auto address = pelor_address(value);
      if (!address) return std::unexpected(std::move(address.error()));
      config.address = std::move(*address);
    } else if (key == "level") {
      auto level = parse_log_level(value);
      if (!level) return base::fail(base::format_message("unknown log level %s", value));
      config.least_severe = *level;
    } else if (key == "limit" || key == "msgMaxSize") {
      auto number = parse_decimal(value);
      if (!number) {
        return base::fail(base::format_message("couldn't parse the pelor %s as a number %w", key, number.error()));
      }
      if (*number <= 0) {
        return base::fail(base::format_message("pelor %s needs to be a positive number, is %d", key, *number));
      }
      (key == "limit" ? config.limit : config.message_max_size) = static_cast<std::size_t>(*number);
    } else if (key == "profile") {
      config.profile = true;
    } else if (key == "pushPeriod") {
      auto period = base::parse_plain_duration(value);
      if (!period) return base::fail(base::format_message("couldn't parse the pelor pushPeriod %w", period.error()));
      if (*period <= base::Duration::zero()) {
        // A period of zero or less would tick without pause and make the client time out at once.
        return base::fail(base::format_message("pelor pushPeriod needs to be a positive duration, is %s", value));
      }
      config.push_period = *period;
    } else if (key == "allowedLabels") {
      // Several names have to be bracketed in the line, or its commas would already have split
      // them: `allowedLabels=[a,b]` arrives here as `a,b`.
      std::vector<std::string> names;
      for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        names.push_back(value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      config.allowed_labels = std::move(names);
    } else if (key.starts_with("label.")) {
      config.labels.emplace_back(key.substr(6), value);
    } else if (key.starts_with("header.")) {
      config.headers.emplace_back(key.substr(7), value);
    } else {
      return base::fail(base::format_message("unknown pelor config key %s", key));
    }
  }
  return config;
}

// Labels not on the list move from the map into the text, so their content is kept. With only
// `level` allowed, the text `hi` with the labels `level=info` and `vu=3` becomes `hi vu=3` with
// `level=info`. Without a list nothing changes.
std::string filter_labels(const std::optional<std::vector<std::string>>& allowed, LabelMap& labels, std::string text) {
  if (!allowed) return text;
  for (auto label = labels.begin(); label != labels.end();) {
    if (std::find(allowed->begin(), allowed->end(), label->first) != allowed->end()) {
      ++label;
      continue;
    }
    text += ' ';
    text += label->first;
    text += '=';
    text += label->second;
    label = labels.erase(label);
  }
  return text;
}

// Entries with equal label maps share a stream, found by a linear search. Values keep the order of
// the calls, so push() adds entries already sorted by time.
void PelorPushMessage::add(const PelorEntry& entry) {
  auto stream = std::find_if(m_streams.begin(), m_streams.end(),
                             [&](const Stream& candidate) { return candidate.labels == entry.labels; });
  if (stream == m_streams.end()) {
    m_streams.push_back(Stream{entry.labels, {}});
    stream = std::prev(m_streams.end());
  }
  stream->values.emplace_back(entry.time_nanoseconds, entry.line);
}

std::string PelorPushMessage::to_json() const {
  std::string body = R"({"streams":[)";
  for (std::size_t index = 0; index < m_streams.size(); ++index) {
    const Stream& stream = m_streams[index];
    if (index > 0) body += ',';
    body += R"({"stream":{)";
    bool first = true;
    for (const auto& [name, value] : stream.labels) {
      if (!first) body += ',';
      first = false;
      body += json_string(name);
      body += ':';
      body += json_string(value);
    }
    body += R"(},"values":[)";
    for (std::size_t value_index = 0; value_index < stream.values.size(); ++value_index) {
      const auto& [time, line] = stream.values[value_index];
      if (value_index > 0) body += ',';
      body += fmt::format(R"(["{:019d}",)", time);
      body += json_string(limited_line(line, m_max_size));
      body += ']';
    }
    body += "]}";
  }
  body += "]}";
  return body;
}

PelorHook::PelorHook(PelorConfig config, std::shared_ptr<base::Logger> fallback_logger)
    : m_config(std::move(config)), m_fallback_logger(std::move(fallback_logger)) {
  // Set before the configured labels, so a configured `level` replaces `warning` in the drop
  // notice; make_entry() does it the other way round and lets the entry's own level win.
  m_dropped_labels["level"] = "warning";
  for (const auto& [name, value] : m_config.labels) m_dropped_labels[name] = value;
  LabelMap escaped_labels;
  for (const auto& [name, value] : m_dropped_labels) escaped_labels[escape_percent(name)] = escape_percent(value);
  // Labels that are not allowed end up in the pattern itself, which push() formats later; that is
  // why this pass works on the escaped copy.
  m_dropped_message =
      filter_labels(m_config.allowed_labels, escaped_labels,
                    "vexa dropped %d log messages because they were above the limit of %d messages / %s");
  // This second pass is only for its effect on the unescaped map, which loses its disallowed
  // labels; the returned text is not needed.
  filter_labels(m_config.allowed_labels, m_dropped_labels, {});
}

void PelorHook::fire(LogEntry& entry, std::string& message, LogFields& fields) {
  // The entry is copied: the caller's message and fields are gone once the call returns.
  m_entries.send(QueuedEntry{entry.time, entry.level, message, fields});
}

PelorEntry PelorHook::make_entry(QueuedEntry queued) const {
  PelorEntry entry;
  // Later assignments win for equal names: fields first, then configured labels, then the level.
  for (const auto& [name, value] : queued.fields) entry.labels[name] = log_field_text(value);
  for (const auto& [name, value] : m_config.labels) entry.labels[name] = value;
  entry.labels["level"] = std::string(log_level_name(queued.level));
  entry.time_nanoseconds = nanoseconds_since_epoch(queued.time);
  entry.line = filter_labels(m_config.allowed_labels, entry.labels, std::move(queued.message));
  return entry;
}

void PelorHook::listen(const base::Context& context) {
  // Capacity one: a hand-over waits until the pusher has taken the previous batch.
  base::Channel<Batch> batches(1);
  std::thread pusher([this, batches] { run_pusher(batches); });

  Batch current;
  current.entries.reserve(m_config.limit);
  auto hand_over = [&](std::int64_t cutoff) {
    current.cutoff_nanoseconds = cutoff;
    batches.send(std::move(current));
    current = Batch{};
    current.entries.reserve(m_config.limit);
  };

  const auto period = std::chrono::duration_cast<Clock::duration>(m_config.push_period);
  auto next_tick = std::chrono::steady_clock::now() + period;
  while (!context.is_done()) {
    const base::Context period_context = context.with_deadline(next_tick);
    while (auto queued = m_entries.receive(period_context)) {
      // Entries above the limit are still received and counted, so the queue keeps draining and
      // fire() is not held up by a full batch.
      if (current.entries.size() >= m_config.limit) {
        ++current.dropped;
        continue;
      }
      current.entries.push_back(make_entry(std::move(*queued)));
    }
    // No hand-over on a stop: what was collected stays in `current` and goes out with the final
    // batch.
    if (context.is_done()) break;
    period_context.cancel();
    // Half a period is left as a margin for entries that arrive out of order. With a period of 1s,
    // a tick at 10.0s has the cutoff 9.5s, and an entry from 9.7s waits to be sorted with the next
    // batch.
    hand_over(nanoseconds_since_epoch(Clock::now() - period / 2));
    // Counting from the previous tick, not from now, keeps the time spent in a hand-over from
    // shifting later ticks.
    next_tick += period;
  }
  // Entries fired before the stop are still queued; they belong to the final push.
  while (auto queued = m_entries.try_receive()) {
    if (current.entries.size() >= m_config.limit) {
      ++current.dropped;
    } else {
      current.entries.push_back(make_entry(std::move(*queued)));
    }
  }
  // A cutoff in the future lets the entries held back from the last half period go out too, as no
  // later batch follows.
  hand_over(nanoseconds_since_epoch(Clock::now() + std::chrono::seconds(1)));
  // Closing ends the loop in run_pusher() once it has taken the last batch; the join has to
  // follow, as the thread uses this object.
  batches.close();
  pusher.join();
}

void PelorHook::run_pusher(base::Channel<Batch> batches) {
  std::vector<PelorEntry> pending;
  pending.reserve(2 * m_config.limit);
  while (auto batch = batches.receive()) push(pending, std::move(*batch));
}

void PelorHook::push(std::vector<PelorEntry>& pending, Batch batch) {
  using Steady = std::chrono::steady_clock;
  const auto sort_start = Steady::now();
  std::move(batch.entries.begin(), batch.entries.end(), std::back_inserter(pending));
  // Stable, so entries with the same timestamp keep the order in which they arrived.
  std::stable_sort(pending.begin(), pending.end(), [](const PelorEntry& left, const PelorEntry& right) {
    return left.time_nanoseconds < right.time_nanoseconds;
  });
  const auto count = static_cast<std::size_t>(
      std::partition_point(pending.begin(), pending.end(),
                           [&](const PelorEntry& entry) { return entry.time_nanoseconds < batch.cutoff_nanoseconds; }) -
      pending.begin());
  if (count == 0) return;

  const auto add_start = Steady::now();
  PelorPushMessage message(m_config.message_max_size);
  for (std::size_t index = 0; index < count; ++index) message.add(pending[index]);
  // Read before the erase below shifts the elements; the drop notice takes this time so that it is
  // not older than the entries sent with it.
  const std::int64_t last_time = pending[count - 1].time_nanoseconds;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
  if (batch.dropped > 0) {
    message.add(PelorEntry{m_dropped_labels, last_time,
                           base::format_message(m_dropped_message, batch.dropped, m_config.limit,
                                                base::format_duration(m_config.push_period))});
  }

  const auto marshal_start = Steady::now();
  std::string body = message.to_json();
  const std::size_t body_size = body.size();
  const auto send_start = Steady::now();
  auto reply = http_post(m_config.address, m_config.headers, std::move(body), m_config.push_period);
  // The entries have already left `pending`, so a failed request is logged and not repeated.
  if (!reply) {
    m_fallback_logger->error("Error while sending logs to pelor", {{"error", reply.error().message()}});
    return;
  }
  if (reply->status >= 400) {
    m_fallback_logger->error("Error while sending logs to pelor",
                             {{"error", base::format_message("got %d from pelor: %s", reply->status, reply->body)}});
    return;
  }
  if (m_config.profile) {
    const auto done = Steady::now();
    m_fallback_logger->info(
        base::format_message("sorting=%s, adding=%s marshalling=%s sending=%s count=%d final_size=%d\n",
                             elapsed(sort_start, add_start), elapsed(add_start, marshal_start),
                             elapsed(marshal_start, send_start), elapsed(send_start, done), count, body_size));
  }
}

}  // namespace vexa::log
