#pragma once

#include <cstdint>

namespace vexa::debug {

// How a paused VU was resumed; the numbers are what the adapter and the manager agree on.
enum class ResumeAction : std::uint8_t { continue_running = 0, next_line = 1 };

}  // namespace vexa::debug
