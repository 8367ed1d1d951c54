/*
 * Reads figures about the running process and its threads from the Linux /proc files and renders
 * them as text. read_process_figures fills a ProcessFigures, which prometheus_exposition and
 * published_variables_json only format, so one reading can serve both. profiler_index_text does
 * its own reading, one stat file per thread, through the same field helpers. Nothing is cached:
 * each reading opens the files anew, and a file or field that cannot be read shows up as zero or
 * empty text instead of an error.
 */
#include "api/process_metrics.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/json.h"

namespace vexa::api {

namespace {

// A file that cannot be opened gives an empty string, which the helpers below turn into no fields,
// an empty name and zeros.
std::string read_whole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The fields of a /proc stat line after the command name, which may itself hold blanks.
std::vector<std::string> stat_fields(const std::string& line) {
  std::vector<std::string> fields;
  // The search runs from the end because the name may itself contain a parenthesis: in "12 (a) b)
  // S 1" the name is "a) b", and the first field after it is "S".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::string thread_name(const std::string& stat_line) {
  const auto open = stat_line.find('(');
  const auto close = stat_line.rfind(')');
  return open == std::string::npos || close == std::string::npos ? std::string()
                                                                 : stat_line.substr(open + 1, close - open - 1);
}

// Covers both a line that is too short and text that is not a number or does not fit: std::stoull
// throws for the latter two, and the handler turns that into 0.
std::uint64_t to_number(const std::vector<std::string>& fields, std::size_t index) {
  if (index >= fields.size()) return 0;
  try {
    return std::stoull(fields[index]);
  } catch (const std::exception&) {
    return 0;
  }
}

// In the fields after the name, utime is the 12th (index 11), stime index 12, threads index 17,
// starttime index 19, vsize index 20, rss index 21 (pages).
constexpr std::size_t k_utime = 11;
// The indices count from zero after the process id and the name are cut off, so each is three less
// than the field number in the proc manual: stime is field 15 there.
constexpr std::size_t k_stime = 12;
constexpr std::size_t k_threads = 17;
constexpr std::size_t k_start_time = 19;
constexpr std::size_t k_virtual_size = 20;
constexpr std::size_t k_resident_pages = 21;

// Finds the moment of boot in seconds since the Unix epoch, which read_process_figures needs
// because the process start is given relative to boot.
double boot_time_seconds() {
  std::istringstream stat(read_whole("/proc/stat"));
  for (std::string line; std::getline(stat, line);) {
    if (line.starts_with("btime ")) return std::stod(line.substr(6));
  }
  return 0;
}

}  // namespace

ProcessFigures read_process_figures() {
  ProcessFigures figures;
  // The stat file is read once, so the figures taken from its fields belong to the same moment.
  const auto fields = stat_fields(read_whole("/proc/self/stat"));
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
  if (ticks > 0) {
    // The kernel counts CPU time in clock ticks. With 100 ticks per second, utime 250 and stime 50
    // give 3 seconds.
    figures.cpu_seconds = static_cast<double>(to_number(fields, k_utime) + to_number(fields, k_stime)) / ticks;
    figures.start_time_seconds = boot_time_seconds() + static_cast<double>(to_number(fields, k_start_time)) / ticks;
  }
  figures.threads = to_number(fields, k_threads);
  figures.virtual_memory_bytes = to_number(fields, k_virtual_size);
  // The resident size is counted in pages, while the virtual size above is already in bytes: 1000
  // pages of 4096 bytes give 4096000.
  figures.resident_memory_bytes =
      static_cast<std::uint64_t>(static_cast<double>(to_number(fields, k_resident_pages)) * page_size);
  std::error_code error;
  // Each entry of this directory is one open descriptor. The error_code forms do not throw for a
  // directory that cannot be read; the loop ends and the count so far stands.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++figures.open_file_descriptors;
  }
  return figures;
}

std::string prometheus_exposition(const ProcessFigures& figures) {
  std::string text;
  auto add = [&text](std::string_view name, std::string_view type, std::string_view help, const std::string& value) {
    // The name is used three times, since the help and type lines must name the same metric as the
    // sample line after them.
    text += fmt::format("# HELP {} {}\n# TYPE {} {}\n{} {}\n", name, help, name, type, name, value);
  };
  add("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
      fmt::format("{}", figures.cpu_seconds));
  add("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
      std::to_string(figures.resident_memory_bytes));
  add("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
      std::to_string(figures.virtual_memory_bytes));
  add("process_open_fds", "gauge", "Number of open file descriptors.", std::to_string(figures.open_file_descriptors));
  add("process_threads", "gauge", "Number of OS threads in the process.", std::to_string(figures.threads));
  add("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
      fmt::format("{}", figures.start_time_seconds));
  return text;
}

std::string published_variables_json(const ProcessFigures& figures) {
  // The command line is left out: flags such as --env may carry secrets.
  base::OrderedJson process = base::OrderedJson::object();
  process["cpu_seconds"] = figures.cpu_seconds;
  process["resident_memory_bytes"] = figures.resident_memory_bytes;
  process["virtual_memory_bytes"] = figures.virtual_memory_bytes;
  process["open_fds"] = figures.open_file_descriptors;
  process["threads"] = figures.threads;
  process["start_time_seconds"] = figures.start_time_seconds;
  return base::dump_json(base::OrderedJson{{"process", std::move(process)}}, 2) + "\n";
}

std::string profiler_index_text() {
  std::string text = "threads of this process (id, name, user and system CPU seconds):\n";
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  std::vector<std::filesystem::path> tasks;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    tasks.push_back(it->path());
  }
  // The order is that of the path text, not of the numbers, so thread 10 comes before thread 9.
  std::sort(tasks.begin(), tasks.end());
  for (const auto& task : tasks) {
    // A thread may end between the listing and this read; its row then has an empty name and zero
    // times.
    const std::string line = read_whole(task.string() + "/stat");
    const auto fields = stat_fields(line);
    text += fmt::format("{}\t{}\t{:.2f}\t{:.2f}\n", task.filename().string(), thread_name(line),
                        ticks > 0 ? static_cast<double>(to_number(fields, k_utime)) / ticks : 0.0,
                        ticks > 0 ? static_cast<double>(to_number(fields, k_stime)) / ticks : 0.0);
  }
  return text;
}

}  // namespace vexa::api
