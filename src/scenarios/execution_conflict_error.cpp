#include "scenarios/execution_conflict_error.h"

namespace vexa::scenarios {
namespace {

// base's error kinds are a closed list that this component does not own; the conflict mark is a
// kind value past the named ones, which Error::is finds through wrapping like any other.
constexpr auto k_execution_conflict_kind = static_cast<base::ErrorKind>(200);

}  // namespace

base::Error execution_conflict_error(std::string message) {
  return base::Error(std::move(message), k_execution_conflict_kind);
}

bool is_execution_conflict_error(const base::Error& error) { return error.is(k_execution_conflict_kind); }

}  // namespace vexa::scenarios
