#pragma once

#include <cstdint>
#include <string>

namespace vexa::api {

// Figures of this process read from /proc; zero where the system does not tell.
struct ProcessFigures {
  double cpu_seconds = 0;
  std::uint64_t resident_memory_bytes = 0;
  std::uint64_t virtual_memory_bytes = 0;
  std::uint64_t threads = 0;
  std::uint64_t open_file_descriptors = 0;
  double start_time_seconds = 0;
};

ProcessFigures read_process_figures();

// The figures in the Prometheus text exposition format.
std::string prometheus_exposition(const ProcessFigures& figures);
// The figures as the published-variables JSON object.
std::string published_variables_json(const ProcessFigures& figures);
// The profiler's index: every thread of the process with its name and CPU time.
std::string profiler_index_text();

}  // namespace vexa::api
