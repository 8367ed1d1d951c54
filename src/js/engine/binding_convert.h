/*
 * Turns script values into C++ arguments and C++ results into script values, with the conversion
 * chosen by type at compile time. from_js and to_js strip references and const and pick a Convert
 * specialisation; optionals, arrays and records call them again for what they contain, so nested
 * types need no further code. A failure travels up as a failed Result on the way in and as an
 * empty handle on the way out, and the first failing element ends the whole conversion.
 */
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/js_lock.h"
#include "js/engine/module_helpers.h"

namespace vexa::js {

// Conversion between C++ and script values, one specialisation per type:
//   static base::Result<Stored> from(JsLock&, v8::Local<v8::Value>);   // for arguments
//   static v8::MaybeLocal<v8::Value> to(JsLock&, const T&);            // for results
// A failed `from` either carries a message (thrown as a TypeError) or follows a script exception
// (a valueOf or getter threw); callers tell them apart with a v8::TryCatch. An empty `to` result
// means an exception is pending.
template <typename T>
struct Convert;

// What a bound function keeps an argument in while it runs: a view needs an owner.
template <typename T>
struct StoredArgument {
  using Type = std::remove_cvref_t<T>;
};
// A string_view argument is kept as a std::string, because the converted text would otherwise have
// no owner once the conversion returns; the function's view then points into that string during
// the call. The constraint looks through references and const, so const std::string_view& is
// covered too.
template <typename T>
requires std::same_as<std::remove_cvref_t<T>, std::string_view>
struct StoredArgument<T> {
  using Type = std::string;
};
template <typename T>
using Stored = typename StoredArgument<T>::Type;

template <typename T>
base::Result<Stored<T>> from_js(JsLock& js, v8::Local<v8::Value> value) {
  return Convert<std::remove_cvref_t<T>>::from(js, value);
}
template <typename T>
v8::MaybeLocal<v8::Value> to_js(JsLock& js, const T& value) {
  return Convert<std::remove_cvref_t<T>>::to(js, value);
}

namespace binding_detail {
// Marks a conversion stopped by a script exception. The caller's TryCatch holds the real exception
// and convert_arguments re-raises that one, so this text does not reach the script there.
inline base::Error script_threw() { return base::Error("the script threw while converting a value"); }
inline base::Error wrong_type(v8::Local<v8::Value> value, std::string_view expected) {
  return base::Error(base::format_message("invalid type %T, expected %s", js_type_name(value), expected));
}
}  // namespace binding_detail

template <>
struct Convert<bool> {
  // Script truthiness, which cannot fail and runs no script code: 0, NaN, null and undefined are
  // false, while the text "false" is true because it is not empty.
  static base::Result<bool> from(JsLock& js, v8::Local<v8::Value> value) { return value->BooleanValue(js.isolate); }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, bool value) { return v8::Boolean::New(js.isolate, value); }
};

// Integers: a script number truncated toward zero (NaN is 0); out of the type's range fails.
template <typename T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct Convert<T> {
  static base::Result<T> from(JsLock& js, v8::Local<v8::Value> value) {
    double number = 0;
    // NumberValue may run an object's valueOf or toString. It gives nothing when that throws, and
    // also for a symbol or a bigint; an exception has then been raised already.
    if (!value->NumberValue(js.context).To(&number)) return base::fail(binding_detail::script_threw());
    // NaN has to be caught before the range check: it compares false with both bounds, and casting
    // it to an integer is undefined behaviour. An undefined argument arrives here as NaN and
    // becomes 0.
    if (std::isnan(number)) return T{0};
    number = std::trunc(number);
    // The upper bound is the power of two just past the maximum, tested with >=, since the maximum
    // of a 64-bit type has no exact double. For std::uint8_t digits is 8 and the bound 256: 255.9
    // was truncated to 255 and passes, 256 fails, -0.5 became zero and passes, -1 fails.
    if (number < static_cast<double>(std::numeric_limits<T>::min()) ||
        number >= std::ldexp(1.0, std::numeric_limits<T>::digits)) {
      return base::fail(base::format_message("number %v is out of range", number));
    }
    return static_cast<T>(number);
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, T value) {
    return v8::Number::New(js.isolate, static_cast<double>(value));
  }
};

template <>
struct Convert<double> {
  static base::Result<double> from(JsLock& js, v8::Local<v8::Value> value) {
    double number = 0;
    if (!value->NumberValue(js.context).To(&number)) return base::fail(binding_detail::script_threw());
    return number;
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, double value) { return v8::Number::New(js.isolate, value); }
};

// Texts: any script value in its text form, as String() gives it.
template <>
struct Convert<std::string> {
  static base::Result<std::string> from(JsLock& js, v8::Local<v8::Value> value) {
    v8::Local<v8::String> text;
    if (!value->ToString(js.context).ToLocal(&text)) return base::fail(binding_detail::script_threw());
    return js.text(text);
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, std::string_view value) {
    v8::Local<v8::String> text;
    // The length is passed, so the view needs no terminating zero. V8 gives an empty handle for an
    // over-long text without raising anything, so the error is thrown here to keep the rule that
    // an empty result has an exception behind it.
    if (!v8::String::NewFromUtf8(js.isolate, value.data(), v8::NewStringType::kNormal, static_cast<int>(value.size()))
             .ToLocal(&text)) {
      throw_error(js, base::Error("text too long for a script string"));
      return {};
    }
    return text;
  }
};
template <>
struct Convert<std::string_view> : Convert<std::string> {};

// Bytes: texts (UTF-8), byte views and ArrayBuffers in; a new ArrayBuffer out.
template <>
struct Convert<std::vector<std::uint8_t>> {
  // This full specialisation is chosen over the std::vector<T> one below, so bytes go through
  // to_bytes and not through the element loop.
  static base::Result<std::vector<std::uint8_t>> from(JsLock& js, v8::Local<v8::Value> value) {
    return to_bytes(js, value);
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const std::vector<std::uint8_t>& value) {
    auto buffer = v8::ArrayBuffer::New(js.isolate, value.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value.empty()) std::memcpy(buffer->GetBackingStore()->Data(), value.data(), value.size());
    return buffer;
  }
};

// Script values pass through; object and function handles check the kind.
template <>
struct Convert<v8::Local<v8::Value>> {
  static base::Result<v8::Local<v8::Value>> from(JsLock&, v8::Local<v8::Value> value) { return value; }
  static v8::MaybeLocal<v8::Value> to(JsLock&, v8::Local<v8::Value> value) { return value; }
};
template <>
struct Convert<v8::Local<v8::Object>> {
  static base::Result<v8::Local<v8::Object>> from(JsLock&, v8::Local<v8::Value> value) {
    if (!value->IsObject()) return base::fail(binding_detail::wrong_type(value, "object"));
    return value.As<v8::Object>();
  }
  static v8::MaybeLocal<v8::Value> to(JsLock&, v8::Local<v8::Object> value) { return value; }
};
template <>
struct Convert<v8::Local<v8::Function>> {
  static base::Result<v8::Local<v8::Function>> from(JsLock&, v8::Local<v8::Value> value) {
    if (!value->IsFunction()) return base::fail(binding_detail::wrong_type(value, "function"));
    return value.As<v8::Function>();
  }
  static v8::MaybeLocal<v8::Value> to(JsLock&, v8::Local<v8::Function> value) { return value; }
};

// Absent: undefined and null in, null out.
template <typename T>
struct Convert<std::optional<T>> {
  static base::Result<std::optional<Stored<T>>> from(JsLock& js, v8::Local<v8::Value> value) {
    // Tested before T sees the value, since T may accept null itself: for
    // std::optional<std::string>, null gives an empty optional and not the text "null".
    if (value->IsNullOrUndefined()) return std::optional<Stored<T>>();
    auto converted = from_js<T>(js, value);
    if (!converted) return base::fail(converted.error());
    return std::optional<Stored<T>>(std::move(*converted));
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const std::optional<T>& value) {
    if (!value) return v8::Null(js.isolate);
    return to_js(js, *value);
  }
};

// Arrays, converted in index order. For std::vector<int>, [1, "2", 3.7] gives 1, 2 and 3.
template <typename T>
struct Convert<std::vector<T>> {
  static base::Result<std::vector<Stored<T>>> from(JsLock& js, v8::Local<v8::Value> value) {
    if (!value->IsArray()) return base::fail(binding_detail::wrong_type(value, "array"));
    auto array = value.As<v8::Array>();
    std::vector<Stored<T>> elements;
    elements.reserve(array->Length());
    // The length is read again on each pass, because reading or converting an element can run
    // script code that shrinks or extends the array; the reserve above is just a first estimate.
    for (std::uint32_t index = 0; index < array->Length(); ++index) {
      v8::Local<v8::Value> element;
      if (!array->Get(js.context, index).ToLocal(&element)) return base::fail(binding_detail::script_threw());
      auto converted = from_js<T>(js, element);
      if (!converted) return base::fail(converted.error());
      elements.push_back(std::move(*converted));
    }
    return elements;
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const std::vector<T>& value) {
    auto array = v8::Array::New(js.isolate, static_cast<int>(value.size()));
    for (std::uint32_t index = 0; index < value.size(); ++index) {
      v8::Local<v8::Value> element;
      bool created = false;
      // CreateDataProperty defines an own element directly, so a setter on Array.prototype does
      // not run. On failure the half-built array is dropped and the pending exception is left to
      // reach the script.
      if (!to_js(js, value[index]).ToLocal(&element) ||
          !array->CreateDataProperty(js.context, index, element).To(&created)) {
        return {};
      }
    }
    return array;
  }
};

// Records: an object's own enumerable string keys.
template <typename T>
struct Convert<std::map<std::string, T>> {
  static base::Result<std::map<std::string, Stored<T>>> from(JsLock& js, v8::Local<v8::Value> value) {
    // V8 counts arrays and functions as objects. They are refused so that a list is not taken for
    // a record with the keys "0", "1" and so on.
    if (!value->IsObject() || value->IsArray() || value->IsFunction()) {
      return base::fail(binding_detail::wrong_type(value, "object"));
    }
    auto object = value.As<v8::Object>();
    v8::Local<v8::Array> keys;
    if (!object->GetOwnPropertyNames(js.context).ToLocal(&keys)) return base::fail(binding_detail::script_threw());
    std::map<std::string, Stored<T>> entries;
    for (std::uint32_t index = 0; index < keys->Length(); ++index) {
      v8::Local<v8::Value> key;
      v8::Local<v8::Value> entry;
      // Reading an entry can run a getter, which may throw, so both lookups are checked before the
      // value is converted.
      if (!keys->Get(js.context, index).ToLocal(&key) || !object->Get(js.context, key).ToLocal(&entry)) {
        return base::fail(binding_detail::script_threw());
      }
      auto converted = from_js<T>(js, entry);
      if (!converted) return base::fail(converted.error());
      entries.emplace(js.text(key), std::move(*converted));
    }
    return entries;
  }
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const std::map<std::string, T>& value) {
    auto object = v8::Object::New(js.isolate);
    for (const auto& [key, entry] : value) {
      v8::Local<v8::Value> converted;
      bool created = false;
      if (!to_js(js, entry).ToLocal(&converted) ||
          !object->CreateDataProperty(js.context, js.string(key), converted).To(&created)) {
        return {};
      }
    }
    return object;
  }
};

// Results (return values only): a failure is thrown with throw_error.
template <typename T>
struct Convert<base::Result<T>> {
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const base::Result<T>& value) {
    // The error becomes a pending exception plus an empty handle, which set_return_value takes as
    // nothing to return.
    if (!value) {
      throw_error(js, value.error());
      return {};
    }
    return to_js(js, *value);
  }
};
template <>
struct Convert<base::Status> {
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const base::Status& value) {
    if (!value) {
      throw_error(js, value.error());
      return {};
    }
    return v8::Undefined(js.isolate);
  }
};

// Objects of a bound class (see binding.h) travel as std::shared_ptr<T>.
template <typename T>
v8::MaybeLocal<v8::Object> wrap(JsLock& js, std::shared_ptr<T> object, std::size_t external_bytes = 0);
template <typename T>
T* unwrap(JsLock& js, v8::Local<v8::Value> value);

template <typename T>
requires requires { &T::bind; }
struct Convert<std::shared_ptr<T>> {
  static v8::MaybeLocal<v8::Value> to(JsLock& js, const std::shared_ptr<T>& value) {
    if (!value) return v8::Null(js.isolate);
    v8::Local<v8::Object> object;
    if (!wrap(js, value).ToLocal(&object)) return {};
    return object;
  }
};

// Arguments of a bound class arrive as a pointer, alive while the call runs; null is not accepted.
template <typename T>
requires requires { &T::bind; }
// There is no to here: a function returns an object of a bound class as std::shared_ptr, which
// settles its ownership, and not as a raw pointer.
struct Convert<T*> {
  static base::Result<T*> from(JsLock& js, v8::Local<v8::Value> value);
};

}  // namespace vexa::js
