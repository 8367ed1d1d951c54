/*
 * Composes the summary of a test run: the script, the outputs, a line of totals and one line per
 * scenario. The totals come from the scheduler's execution plan and the options' execution
 * segment.
 */
#include "cli/execution_description.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/duration.h"
#include "base/message_format.h"

namespace vexa::cli {

namespace {

std::string cyan(const std::string& text, bool colors) { return colors ? "\x1b[36m" + text + "\x1b[0m" : text; }

}  // namespace

std::string execution_description(const std::string& argument, const std::vector<std::string>& outputs,
                                  const scheduler::Scheduler& scheduler, const config::Options& options, bool colors) {
  std::string text = "\n";
  text += "     execution: " + cyan("local", colors) + "\n";
  text += "        script: " + cyan(argument, colors) + "\n";
  std::string joined;
  for (const auto& output : outputs) joined += (joined.empty() ? "" : ", ") + output;
  text += "        output: " + cyan(joined.empty() ? "-" : joined, colors) + "\n\n";

  const auto& plan = scheduler.execution_plan();
  std::uint64_t max_vus = 0;
  // Both kinds of VUs are added within a step before the maximum is taken, so steps of 10+0 and
  // 5+8 give 13, not 18.
  for (const auto& step : plan) max_vus = std::max(max_vus, step.planned_vus + step.max_unplanned_vus);
  // Relies on the plan being in time order, with its last step marking the end.
  const base::Duration last_offset = plan.empty() ? base::Duration::zero() : plan.back().time_offset;
  // Rounds to the nearest tenth of a second: 30040 ms gives 300.4, which rounds to 300 and becomes
  // 30000 ms.
  const auto rounded = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::llround(std::chrono::duration<double, std::milli>(last_offset).count() / 100.0)) *
      100);
  // Without a segment the run counts as whole; a segment of length 0.25 is shown as 25.00%.
  const double share = options.execution_segment ? options.execution_segment->float_length() * 100 : 100.0;
  const auto& configs = scheduler.executor_configs();
  const std::string count =
      configs.size() == 1 ? std::string("1 scenario") : base::format_message("%d scenarios", configs.size());
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.2f", share);
  text += "     scenarios: " +
          cyan(base::format_message("(%s%%) %s, %d max VUs, %s max duration (incl. graceful stop):", percent, count,
                                    max_vus, base::format_duration(rounded)),
               colors) +
          "\n";
  const auto& tuple = scheduler.state().execution_tuple();
  for (const auto& config : configs) {
    text += "              * " + config->get_name() + ": " + config->get_description(tuple) + "\n";
  }
  return text + "\n";
}

}  // namespace vexa::cli
