#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"

namespace vexa::cli {

// Memory mappings one VU holds (its isolate's heap pages and its fiber stack), measured with the
// VU benchmark, plus a margin.
inline constexpr std::uint64_t k_memory_mappings_per_vu = 16;
// Mappings the process needs besides its VUs (libraries, workers, outputs).
inline constexpr std::uint64_t k_memory_mappings_reserved = 2000;

// The kernel's limit of memory mappings per process (vm.max_map_count); empty when unreadable.
std::optional<std::uint64_t> read_memory_mapping_limit();

// Refuses, with a message that says how to raise the limit, a run whose VUs the mapping limit
// cannot hold: past it the script engine ends the process with an out-of-memory fault.
base::Status check_vu_capacity(std::uint64_t max_vus, std::optional<std::uint64_t> mapping_limit);

}  // namespace vexa::cli
