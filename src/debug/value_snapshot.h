#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexa::debug {

// A script value as the IDE is shown it, taken as plain data while its VU pauses: the adapter's
// thread never reads a script value itself.
struct ValueSnapshot {
  // The displayed text ("undefined", "null", "[Function]" or the value's string form).
  std::string text;
  // "undefined", "null", "function", the object's class name, or "string" for other values.
  std::string type;
  // Whether the IDE may expand it (an object that is not a function, within the snapshot's depth).
  bool expandable = false;
  // The object's own enumerable members, in the engine's order; empty unless expandable.
  std::vector<std::pair<std::string, std::shared_ptr<const ValueSnapshot>>> members;
};

// One visible variable of a paused VU.
struct VariableSnapshot {
  std::string name;
  std::shared_ptr<const ValueSnapshot> value;
};

}  // namespace vexa::debug
