#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "js/engine/binding.h"

namespace vexa::js::modules {

// One shared array of the run: its elements as compact JSON texts, fixed once made and packed into
// one buffer. Every VU's script object over it is a Proxy of an empty array whose traps read these
// texts, so each VU holds only the elements it reads. The array must outlive every runtime that
// made an object of it.
class SharedArray {
 public:
  explicit SharedArray(const std::vector<std::string>& elements);

  std::size_t size() const { return m_ends.size(); }
  std::string_view element(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_texts).substr(start, m_ends[index] - start);
  }

  // The script object: `length`, index reads (each a new deep-frozen value), iteration and the
  // array methods that only read; every write throws a TypeError "SharedArray is immutable".
  base::Result<v8::Local<v8::Value>> new_object(JsLock& js);

 private:
  // The Proxy traps: (target, key, ...) as the engine passes them.
  base::Result<v8::Local<v8::Value>> get(JsLock& js, const Arguments& arguments);
  base::Result<bool> has(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> own_keys(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> own_property_descriptor(JsLock& js, const Arguments& arguments);
  base::Result<bool> refuse_write(JsLock& js, const Arguments& arguments);

  // The element at the key when it is an index inside the array, as a fresh deep-frozen value.
  base::Result<bool> read_element(JsLock& js, v8::Local<v8::Value> key, v8::Local<v8::Value>& value);

  // The texts one after the other, and where each ends: one allocation for the whole array
  // rather than one per element.
  std::string m_texts;
  std::vector<std::size_t> m_ends;
};

}  // namespace vexa::js::modules
