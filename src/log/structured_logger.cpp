/*
 * Turns a log call into a formatted line and carries it through hooks to a writer. log() takes a
 * snapshot of the writer, hooks and redaction under the mutex, lets redaction and then the hooks
 * rewrite a private copy, and hands the result of format() to the writer. Destinations are hooks
 * with a thread of their own: add_destination() starts one, and stop_destinations() cancels them
 * and waits, which the destructor also does. log() does not check the level itself; enabled()
 * answers that for callers.
 */
#include "log/structured_logger.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/message_format.h"
#include "log/async_hook.h"
#include "log/redaction_hook.h"

namespace vexa::log {

namespace {

// Empty text counts as bare, so an empty field value is printed as "key=" with nothing after it.
bool is_bare_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char character) {
    return std::isalnum(character) || character == '+' || character == '-' || character == '.' || character == '/' ||
           character == '@' || character == '^' || character == '_';
  });
}

}  // namespace

std::string log_field_text(const base::LogFieldValue& value) {
  return std::visit(
      [](const auto& inner) -> std::string {
        using T = std::decay_t<decltype(inner)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return inner;
        } else if constexpr (std::is_same_v<T, bool>) {
          return inner ? "true" : "false";
        } else {
          return fmt::format("{}", inner);
        }
      },
      value);
}

namespace {

std::string text_value(const base::LogFieldValue& value) {
  std::string text = log_field_text(value);
  return is_bare_value(text) ? text : base::quote_text(text);
}

// Local time without fractions of a second. With a four-digit year the text is 24 characters
// before the colon goes in, well within the buffer.
std::string rfc3339(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(buffer);
  // "+0100" becomes "+01:00", and a zero offset "Z".
  if (text.ends_with("+0000")) return text.substr(0, text.size() - 5) + "Z";
  text.insert(text.size() - 2, ":");
  return text;
}

// Fields named like the fixed keys are prefixed, so they cannot hide them.
std::string field_key(const std::string& name) {
  return (name == "time" || name == "level" || name == "msg") ? "fields." + name : name;
}

// Sorts by the prefixed key, so a field named "time" is placed as "fields.time". The pointers
// refer into the argument, which must outlive the result; fields with equal keys keep their order.
std::vector<std::pair<std::string, const base::LogFieldValue*>> sorted_fields(const LogFields& fields) {
  std::vector<std::pair<std::string, const base::LogFieldValue*>> sorted;
  sorted.reserve(fields.size());
  for (const auto& [name, value] : fields) sorted.emplace_back(field_key(name), &value);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  return sorted;
}

int level_color(LogLevel level) {
  switch (level) {
    case LogLevel::error: return 31;
    case LogLevel::warning: return 33;
    case LogLevel::info: return 36;
    default: return 37;
  }
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
  }
  return "unknown";
}

base::Result<LogLevel> parse_log_level(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Names come from log_level_name(), so both directions agree; a new level has to be added to
  // this list as well as to that switch.
  for (LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
    if (lower == log_level_name(level)) return level;
  }
  if (lower == "warn") return LogLevel::warning;
  return base::fail(fmt::format("not a valid log level: \"{}\"", name));
}

// The thread must be joined or detached before this is destroyed, since destroying a joinable
// std::thread ends the process.
struct StructuredLogger::Destination {
  std::shared_ptr<AsyncHook> hook;
  base::Context context = base::Context::background().with_cancel();
  std::future<void> finished;
  std::thread thread;
};

StructuredLogger::StructuredLogger(std::shared_ptr<ConsoleWriter> writer, LogLevel level)
    : m_level(level), m_writer(std::move(writer)), m_redaction(std::make_shared<RedactionHook>()) {}

StructuredLogger::~StructuredLogger() { stop_destinations(std::chrono::seconds(5)); }

void StructuredLogger::share_redaction(std::shared_ptr<RedactionHook> redaction) {
  std::lock_guard lock(m_mutex);
  m_redaction = std::move(redaction);
}

void StructuredLogger::add_destination(std::shared_ptr<AsyncHook> hook) {
  auto destination = std::make_unique<Destination>();
  destination->hook = hook;
  // The task holds its own reference to the hook, so a detached thread can outlive the Destination
  // and the logger. Unlike a future from std::async, this one does not block when destroyed.
  std::packaged_task<void()> task([hook, context = destination->context] { hook->listen(context); });
  destination->finished = task.get_future();
  destination->thread = std::thread(std::move(task));
  std::lock_guard lock(m_mutex);
  m_hooks.push_back(std::move(hook));
  m_writer = nullptr;
  m_destinations.push_back(std::move(destination));
}

bool StructuredLogger::stop_destinations(std::chrono::nanoseconds timeout) {
  std::vector<std::unique_ptr<Destination>> destinations;
  {
    std::lock_guard lock(m_mutex);
    // Taking the list leaves it empty, so a second call, such as the destructor's after an
    // explicit stop, returns true at once. The waits below then run without the mutex, and the
    // tasks can still log.
    destinations.swap(m_destinations);
  }
  // All are cancelled before the first wait so they wind down side by side. The deadline is
  // shared: with a timeout of 5 seconds, two stuck destinations cost 5 seconds in total, not 10.
  for (auto& destination : destinations) destination->context.cancel();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all_stopped = true;
  for (auto& destination : destinations) {
    if (destination->finished.wait_until(deadline) == std::future_status::ready) {
      destination->thread.join();
    } else {
      // The process is about to exit; a destination stuck on the network must not hold it.
      all_stopped = false;
      destination->thread.detach();
    }
  }
  return all_stopped;
}

LogFormat StructuredLogger::line_format() const {
  std::lock_guard lock(m_mutex);
  return m_format;
}

base::Result<std::shared_ptr<StructuredLogger>> open_file_logger(const std::string& path, LogFormat format,
                                                                 LogLevel level,
                                                                 std::shared_ptr<RedactionHook> redaction) {
  auto writer = ConsoleWriter::open_append(path, 0644);
  if (!writer) return std::unexpected(std::move(writer.error()));
  auto logger = std::make_shared<StructuredLogger>(std::move(*writer), level);
  logger->set_format(format, false);
  // With a null hook the logger keeps the empty one from its constructor.
  if (redaction) logger->share_redaction(std::move(redaction));
  return logger;
}

bool StructuredLogger::enabled(LogLevel level) const { return level >= m_level.load(std::memory_order_relaxed); }

void StructuredLogger::set_format(LogFormat format, bool colors) {
  std::lock_guard lock(m_mutex);
  m_format = format;
  m_colors = colors && format == LogFormat::text;
}

void StructuredLogger::set_writer(std::shared_ptr<ConsoleWriter> writer) {
  std::lock_guard lock(m_mutex);
  m_writer = std::move(writer);
}

void StructuredLogger::add_hook(std::shared_ptr<LogHook> hook) {
  std::lock_guard lock(m_mutex);
  m_hooks.push_back(std::move(hook));
}

void StructuredLogger::log(LogLevel level, std::string_view message, const LogFields& fields) {
  std::shared_ptr<ConsoleWriter> writer;
  std::vector<std::shared_ptr<LogHook>> hooks;
  std::shared_ptr<RedactionHook> redaction;
  {
    // The mutex is not recursive and format() locks it again, so it must be released before the
    // entry is written. It also leaves hooks free to call back into the logger; a change made
    // meanwhile applies from the next entry on.
    std::lock_guard lock(m_mutex);
    writer = m_writer;
    hooks = m_hooks;
    redaction = m_redaction;
  }
  const auto now = std::chrono::system_clock::now();
  const bool redacting = redaction && redaction->active();
  if (hooks.empty() && !redacting) {
    // Nothing may rewrite the entry, so it is formatted without copying.
    if (writer) writer->write(format(LogEntry{now, level, message, fields}));
    return;
  }
  std::string owned_message(message);
  LogFields owned_fields = fields;
  LogEntry entry{now, level, owned_message, owned_fields};
  // Redaction runs before every other hook, so no destination sees a secret.
  if (redacting) {
    redaction->fire(entry, owned_message, owned_fields);
    // The entry's message is a view into owned_message, which a rewrite may reallocate, so it is
    // pointed at the string again here and after each hook. The fields are held by reference and
    // need no such step.
    entry.message = owned_message;
  }
  for (auto& hook : hooks) {
    if (!hook->fires_at(level)) continue;
    hook->fire(entry, owned_message, owned_fields);
    entry.message = owned_message;
  }
  if (writer) writer->write(format(entry));
}

std::string StructuredLogger::format(const LogEntry& entry) const {
  LogFormat format;
  bool colors;
  {
    std::lock_guard lock(m_mutex);
    format = m_format;
    colors = m_colors;
  }
  if (format == LogFormat::raw) return std::string(entry.message) + "\n";

  if (format == LogFormat::json) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : entry.fields) {
      std::visit([&, key = field_key(name)](const auto& inner) { object[key] = inner; }, value);
    }
    // The fixed keys are set after the fields, which field_key() has already moved out of their
    // way.
    object["time"] = rfc3339(entry.time);
    object["level"] = log_level_name(entry.level);
    object["msg"] = entry.message;
    // Compact output keeps the entry on one line, and invalid UTF-8 is replaced because the
    // default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }

  std::string line;
  if (colors) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started);
    std::string level_name(log_level_name(entry.level));
    std::transform(level_name.begin(), level_name.end(), level_name.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    std::string_view message = entry.message;
    if (message.ends_with('\n')) message.remove_suffix(1);
    // The level is cut to four letters, the seconds since the logger was created are zero-padded
    // and the message is padded to 44 columns: a warning after 7 seconds starts "WARN[0007] ". The
    // message is not quoted here, so line feeds inside it stay.
    line = fmt::format("\x1b[{}m{}\x1b[0m[{:04}] {:<44} ", level_color(entry.level), level_name.substr(0, 4),
                       seconds.count(), message);
    for (const auto& [key, value] : sorted_fields(entry.fields)) {
      line += fmt::format(" \x1b[{}m{}\x1b[0m={}", level_color(entry.level), key, text_value(*value));
    }
  } else {
    // The colons in the time are not bare characters, so it goes through quote_text(). An empty
    // message leaves out the msg key altogether.
    line = fmt::format("time={} level={}", text_value(rfc3339(entry.time)), log_level_name(entry.level));
    if (!entry.message.empty()) line += " msg=" + text_value(std::string(entry.message));
    for (const auto& [key, value] : sorted_fields(entry.fields)) line += " " + key + "=" + text_value(*value);
  }
  line += '\n';
  return line;
}

}  // namespace vexa::log
