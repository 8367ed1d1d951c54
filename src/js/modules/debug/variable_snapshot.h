#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "debug/value_snapshot.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// How much of a paused VU's variables is copied for the IDE: members of members down to
// max_depth, and no more than max_values values in all; objects beyond either show no members.
struct SnapshotLimits {
  int max_depth = 5;
  std::size_t max_values = 5000;
};

// Takes the plain-data form of script values while their VU pauses. Texts pass through `redact`.
class VariableSnapshotter {
 public:
  VariableSnapshotter(JsLock& js, std::function<std::string(std::string_view)> redact, SnapshotLimits limits = {})
      : m_js(js), m_redact(std::move(redact)), m_limits(limits) {}

  std::shared_ptr<const debug::ValueSnapshot> snapshot(v8::Local<v8::Value> value) { return take(value, 0); }

 private:
  std::shared_ptr<const debug::ValueSnapshot> take(v8::Local<v8::Value> value, int depth);
  std::string display_text(v8::Local<v8::Value> value);
  std::string redacted(std::string text) const { return m_redact ? m_redact(text) : text; }

  JsLock& m_js;
  std::function<std::string(std::string_view)> m_redact;
  SnapshotLimits m_limits;
  std::size_t m_values = 0;
};

}  // namespace vexa::js::modules
