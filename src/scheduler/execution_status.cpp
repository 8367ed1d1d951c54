/*
 * Turns a status into its name by using the enum's number as an index into a table, so the table's
 * order must follow the enum's values; index 3, for example, gives "InitDone".
 */
#include "scheduler/execution_status.h"

#include <array>
#include <string_view>

#include "base/message_format.h"

namespace vexa::scheduler {

std::string to_string(ExecutionStatus status) {
  static constexpr std::array<std::string_view, 12> k_names = {
      "Created", "InitVUs", "InitExecutors", "InitDone", "PausedBeforeRun", "Started",
      "Setup",   "Running", "Teardown",      "Ended",    "Interrupted",     "MarkedAsFailed",
  };
  const auto index = static_cast<std::uint32_t>(status);
  if (index < k_names.size()) return std::string(k_names[index]);
  return base::format_message("ExecutionStatus(%d)", index);
}

}  // namespace vexa::scheduler
