#pragma once

#include <cstddef>

namespace vexa::metrics::testing {

// Counts the allocations made on this thread through global operator new (replaced for this test
// executable) while it lives.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  std::size_t count() const;

 private:
  std::size_t m_start;
};

}  // namespace vexa::metrics::testing
