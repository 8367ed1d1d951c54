#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "debug/value_snapshot.h"

namespace vexa::debug {

// The numbers behind the IDE's variable references: each stands for one expandable value, or for
// nothing (a scope). Thread safe.
class VariableReferences {
 public:
  // A new number, starting at 1 after construction or clear().
  std::int64_t add(std::shared_ptr<const ValueSnapshot> value);
  // Whether the number was handed out, and its value (null for a scope's number).
  bool contains(std::int64_t reference) const;
  std::shared_ptr<const ValueSnapshot> get(std::int64_t reference) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::map<std::int64_t, std::shared_ptr<const ValueSnapshot>> m_values;
  std::int64_t m_next = 1;
};

}  // namespace vexa::debug
