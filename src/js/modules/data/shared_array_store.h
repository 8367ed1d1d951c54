#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "js/modules/data/shared_array.h"

namespace vexa::js::modules {

// The run's shared arrays by name. Lookups take the read lock and storing a new array the write
// lock; the function that fills an array runs with no lock held. The first initialisation fills
// each array once and every later VU reuses it. Arrays are never removed, so the pointers given
// out last as long as the store.
class SharedArrayStore {
 public:
  // Gives the elements of a new array as JSON texts.
  using Fill = std::function<base::Result<std::vector<std::string>>()>;

  // The array stored under the name; when there is none, fill runs and its result is stored
  // unless another caller stored one meanwhile. A failing fill stores nothing, so the next caller
  // runs its own again.
  base::Result<SharedArray*> get_or_fill(std::string_view name, const Fill& fill);

 private:
  std::shared_mutex m_mutex;
  std::map<std::string, std::unique_ptr<SharedArray>, std::less<>> m_arrays;
};

}  // namespace vexa::js::modules
