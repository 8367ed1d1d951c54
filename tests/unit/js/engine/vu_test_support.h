#pragma once

#include <v8.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "js/engine/js_lock.h"
#include "js/engine/vu_fiber.h"

namespace vexa::js::testing {

// What a script run in a VU ended with.
struct ScriptOutcome {
  bool terminated = false;
  bool threw = false;
  std::string text;  // the completion value or the exception, as a string
};

// Runs a classic script with its own TryCatch; a termination is cancelled afterwards, so the VU's
// isolate can run script again.
ScriptOutcome run_script(JsLock& js, const std::string& source);

// One line a VU wrote through the script function log(text).
struct LogLine {
  std::uint64_t vu_id;
  std::string text;
};

// Lines written by log() from any VU, with an optional hook called on every line (on the worker).
class SharedLog {
 public:
  void append(std::uint64_t vu_id, std::string text);
  std::vector<LogLine> lines() const;
  std::function<void(const LogLine&)> on_line;

 private:
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

// A context with log(text) writing to `log` and sleep(milliseconds) parking the VU on a timer.
VuOptions options_with_log_and_sleep(SharedLog& log);

}  // namespace vexa::js::testing
