#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "js/modules/data/shared_array.h"

namespace vexa::js::modules {

// The run's shared arrays by name. Lookups take the read lock; making an array takes the write
// lock, so the first VU fills it once and every other VU waits for it and reuses it. Arrays are
// never removed, so the pointers given out last as long as the store.
class SharedArrayStore {
 public:
  // Gives the elements of a new array as JSON texts.
  using Fill = std::function<base::Result<std::vector<std::string>>()>;

  // The array stored under the name; when there is none, fill runs under the write lock and its
  // result is stored. A failing fill stores nothing, so the next caller runs its own again.
  base::Result<SharedArray*> get_or_fill(std::string_view name, const Fill& fill);

 private:
  std::shared_mutex m_mutex;
  std::map<std::string, std::unique_ptr<SharedArray>, std::less<>> m_arrays;
  // The thread running a fill: a fill that makes another array would wait for itself forever.
  std::atomic<std::thread::id> m_filling_thread;
};

}  // namespace vexa::js::modules
