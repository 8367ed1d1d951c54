#pragma once

#include <string>

#include "base/error.h"

namespace vexa::scenarios {

// An error that is just its text, reporting shortcut options that contradict each other, so
// callers can tell it apart from other configuration errors.
base::Error execution_conflict_error(std::string message);

// Whether the error, or any error it wraps, is an execution conflict.
bool is_execution_conflict_error(const base::Error& error);

}  // namespace vexa::scenarios
