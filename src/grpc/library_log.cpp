/*
 * Routes gRPC's log lines to the most recently added sink still registered. The first add installs
 * the process-wide handler, which then stays in place; handler, add and remove share one map
 * behind a mutex.
 */
#include "grpc/library_log.h"

#include <grpc/support/log.h>

#include <map>
#include <mutex>
#include <utility>

namespace vexa::grpc {

namespace {

struct Sinks {
  std::mutex mutex;
  std::map<std::uint64_t, LibraryLogSink> sinks;
  std::uint64_t next_id = 1;
};

Sinks& sinks() {
  // Never destroyed: gRPC's threads may log while the process exits.
  static Sinks* const all = new Sinks();
  return *all;
}

void write_library_line(gpr_log_func_args* arguments) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  if (all.sinks.empty() || arguments == nullptr || arguments->message == nullptr) return;
  // Ids only grow, so the map's last entry is the newest sink. It runs under the lock: removal
  // waits for a running call, and a sink must not add or remove sinks itself.
  all.sinks.rbegin()->second(arguments->message);
}

}  // namespace

std::uint64_t add_library_log_sink(LibraryLogSink sink) {
  static const bool routed = [] {
    gpr_set_log_function(write_library_line);
    return true;
  }();
  (void)routed;
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  const std::uint64_t id = all.next_id++;
  all.sinks.emplace(id, std::move(sink));
  return id;
}

void remove_library_log_sink(std::uint64_t id) {
  Sinks& all = sinks();
  std::lock_guard lock(all.mutex);
  all.sinks.erase(id);
}

}  // namespace vexa::grpc
