#pragma once

#include <cstdint>

#include "js/engine/js_lock.h"

namespace vexa::js {

// A bound call's arguments as the script passed them, for functions that must read them
// themselves: tell a missing argument from an undefined one, take any number of them, or return a
// plain object. A bound function taking `const Arguments&` (after an optional JsLock&) gets this
// view instead of converted arguments; its result goes back like any bound function's.
class Arguments {
 public:
  explicit Arguments(const v8::FunctionCallbackInfo<v8::Value>& info) : m_info(info) {}

  // How many arguments the script passed, undefined ones included.
  int count() const { return m_info.Length(); }
  // Whether the script passed argument `index` at all (`f()` has none, `f(undefined)` has one).
  bool given(int index) const { return index >= 0 && index < m_info.Length(); }
  // Argument `index`, or undefined when it was not given.
  v8::Local<v8::Value> at(int index) const { return m_info[index]; }
  // The `this` of the call.
  v8::Local<v8::Object> receiver() const { return m_info.This(); }
  // The object the function was found on that its class check accepted (a prototype method's
  // instance, even when called on an object that inherits from it).
  v8::Local<v8::Object> holder() const { return m_info.Holder(); }
  // Sets what the call returns; the function's own result, when not void, replaces it.
  void set_return_value(v8::Local<v8::Value> value) const { m_info.GetReturnValue().Set(value); }

 private:
  const v8::FunctionCallbackInfo<v8::Value>& m_info;
};

// How a script sees a function made with the escape hatch: its `length`, and whether `new` may
// call it (an object it returns then stands for the new object).
enum class Construct : std::uint8_t { refuse, allow };
struct FunctionShape {
  int length = 0;
  Construct construct = Construct::refuse;
};

}  // namespace vexa::js
