/*
 * Checks before a run whether the kernel's limit on memory mappings can hold the wanted VUs. The
 * limit is read separately and passed in, and an unreadable one lets the run go ahead.
 */
#include "cli/vu_capacity.h"

#include <fstream>

#include "base/message_format.h"

namespace vexa::cli {

std::optional<std::uint64_t> read_memory_mapping_limit() {
  std::ifstream file("/proc/sys/vm/max_map_count");
  std::uint64_t limit = 0;
  if (!(file >> limit)) return std::nullopt;
  return limit;
}

base::Status check_vu_capacity(std::uint64_t max_vus, std::optional<std::uint64_t> mapping_limit) {
  if (!mapping_limit) return {};
  // With 5000 VUs this is 2000 + 5000 * 16 = 82000. Against a limit of 65530 the message reports
  // 63530 / 16 = 3970 usable VUs and suggests 164000.
  const std::uint64_t needed = k_memory_mappings_reserved + max_vus * k_memory_mappings_per_vu;
  if (needed <= *mapping_limit) return {};
  // The subtraction is unsigned, so a limit below the reserve must become 0 here instead of
  // wrapping to a huge number.
  const std::uint64_t usable =
      *mapping_limit > k_memory_mappings_reserved ? *mapping_limit - k_memory_mappings_reserved : 0;
  const std::uint64_t wanted = needed * 2;
  return base::fail(base::Error(base::format_message(
                                    "this test can use up to %d VUs, but the kernel's limit of %d memory mappings per "
                                    "process (vm.max_map_count) holds only about %d; raise it with "
                                    "\"sudo sysctl -w vm.max_map_count=%d\" or run fewer VUs",
                                    max_vus, *mapping_limit, usable / k_memory_mappings_per_vu, wanted))
                        .with_exit_code_if_none(base::ExitCode::bad_config));
}

}  // namespace vexa::cli
