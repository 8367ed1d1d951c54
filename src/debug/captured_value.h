#pragma once

namespace vexa::debug {

// A captured script value as the breakpoint manager keeps it: held by reference, opaque here. The
// script module makes and reads it on its own VU's thread; the manager only stores and drops it,
// and dropping one from any thread must be safe.
class CapturedValue {
 public:
  explicit CapturedValue(const void* owner) : m_owner(owner) {}
  virtual ~CapturedValue() = default;
  CapturedValue(const CapturedValue&) = delete;
  CapturedValue& operator=(const CapturedValue&) = delete;

  // The runtime the value belongs to; its values are forgotten together when it goes away.
  const void* owner() const { return m_owner; }

 private:
  const void* m_owner;
};

}  // namespace vexa::debug
