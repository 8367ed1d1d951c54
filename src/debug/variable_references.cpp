/*
 * Numbers value snapshots under one lock, so that plain integers can stand for them until clear().
 */
#include "debug/variable_references.h"

#include <utility>

namespace vexa::debug {

std::int64_t VariableReferences::add(std::shared_ptr<const ValueSnapshot> value) {
  std::lock_guard lock(m_mutex);
  const std::int64_t reference = m_next++;
  m_values.emplace(reference, std::move(value));
  return reference;
}

bool VariableReferences::contains(std::int64_t reference) const {
  std::lock_guard lock(m_mutex);
  return m_values.contains(reference);
}

std::shared_ptr<const ValueSnapshot> VariableReferences::get(std::int64_t reference) const {
  std::lock_guard lock(m_mutex);
  auto found = m_values.find(reference);
  // Null also answers an unknown number.
  return found == m_values.end() ? nullptr : found->second;
}

void VariableReferences::clear() {
  std::lock_guard lock(m_mutex);
  m_values.clear();
  // Numbering restarts, so an old number may later stand for another value.
  m_next = 1;
}

}  // namespace vexa::debug
