/*
 * Puts the script's `read`, `seek` and `stat` on top of a FileReader. Each method checks its
 * arguments and does its work during the call, then returns a promise that carries the finished
 * result. The closures given to the promise hold plain C++ values and make the V8 ones when the
 * loop runs them. Bad arguments reject the promise with a TypeError and leave the position where
 * it was.
 */
#include "js/modules/fs/script_file.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "js/modules/fs/settled_later.h"

namespace vexa::js::modules::fs {

namespace {

base::Result<v8::Local<v8::Value>> reject_type_error(JsLock& js, std::string message) {
  return rejected_later(js, [error = FileError{FileErrorKind::type, std::move(message)}](JsLock& js) {
    return file_error_value(js, error);
  });
}

// A seek argument: a number holding a whole value that fits 64 bits, or the reason it is not one.
struct IntegerArgument {
  std::optional<std::int64_t> value;
  std::string_view problem;
};

IntegerArgument integer_argument(v8::Local<v8::Value> value) {
  if (value->IsNullOrUndefined()) return {std::nullopt, "cannot be null or undefined"};
  constexpr double k_two_to_63 = 9223372036854775808.0;
  if (value->IsNumber()) {
    const double number = value.As<v8::Number>()->Value();
    // The upper bound is exclusive because 2^63 is one more than the largest 64-bit integer, while
    // -2^63 still fits; casting a double outside that range is undefined. NaN and the infinities
    // fail isfinite, and 1.5 fails the trunc test.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -k_two_to_63 && number < k_two_to_63) {
      return {static_cast<std::int64_t>(number), {}};
    }
  }
  return {std::nullopt, "must be a number"};
}

}  // namespace

base::Result<v8::Local<v8::Value>> ScriptFile::read(JsLock& js, const Arguments& arguments) {
  v8::Local<v8::Value> into = arguments.at(0);
  if (into->IsNullOrUndefined()) {
    return reject_type_error(js, "read() failed; reason: into argument cannot be null or undefined");
  }
  if (!into->IsUint8Array()) return reject_type_error(js, "read() failed; reason: into argument must be a Uint8Array");
  // The bytes are read into the array's own window on its buffer, never outside it: a view over
  // part of a larger buffer leaves the rest of that buffer alone.
  v8::Local<v8::Uint8Array> array = into.As<v8::Uint8Array>();
  std::span<std::uint8_t> target;
  // An empty array keeps an empty target, so its buffer is not touched. Otherwise a view with
  // offset 4 and length 8 gives bytes 4 to 11 of its buffer.
  if (const std::size_t length = array->ByteLength(); length > 0) {
    auto* bytes = static_cast<std::uint8_t*>(array->Buffer()->GetBackingStore()->Data());
    target = {bytes + array->ByteOffset(), length};
  }
  // The file is in memory, so the copy is made now; the promise still settles from the loop.
  const ReadOutcome outcome = m_reader->read(target);
  return resolved_later(js, [outcome](JsLock& js) -> v8::Local<v8::Value> {
    // A short last read still gives its count, and null comes only when nothing was copied: a
    // 10-byte file read into 8 bytes gives 8, then 2, then null.
    if (outcome.end_of_file && outcome.count == 0) return v8::Null(js.isolate);
    return v8::Number::New(js.isolate, static_cast<double>(outcome.count));
  });
}

base::Result<v8::Local<v8::Value>> ScriptFile::seek(JsLock& js, const Arguments& arguments) {
  const IntegerArgument offset = integer_argument(arguments.at(0));
  if (!offset.value) {
    return reject_type_error(js, "seek() failed; reason: the offset argument " + std::string(offset.problem));
  }
  const IntegerArgument whence = integer_argument(arguments.at(1));
  if (!whence.value) {
    return reject_type_error(js, "seek() failed; reason: the whence argument " + std::string(whence.problem));
  }
  // The range is checked before the cast because SeekMode is one byte wide: 256 would turn into 0
  // and pass as `start`.
  if (*whence.value < 0 || *whence.value > static_cast<std::int64_t>(SeekMode::end)) {
    return reject_type_error(js, "seek() failed; reason: the whence argument must be a SeekMode");
  }
  auto position = m_reader->seek(*offset.value, static_cast<SeekMode>(*whence.value));
  if (!position) {
    return rejected_later(js,
                          [error = std::move(position).error()](JsLock& js) { return file_error_value(js, error); });
  }
  return resolved_later(js, [position = *position](JsLock& js) -> v8::Local<v8::Value> {
    // A script number holds whole values exactly up to 2^53, far above the size of a file kept in
    // memory.
    return v8::Number::New(js.isolate, static_cast<double>(position));
  });
}

base::Result<v8::Local<v8::Value>> ScriptFile::stat(JsLock& js, const Arguments&) {
  const std::string& path = m_reader->path();
  const std::size_t slash = path.rfind('/');
  // "/data/a.csv" gives "a.csv". A path with no slash, or one that ends in a slash such as "/", is
  // given whole, so the name is not cut to nothing.
  std::string name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
  return resolved_later(js, [name = std::move(name), size = m_reader->size()](JsLock& js) -> v8::Local<v8::Value> {
    v8::Local<v8::Object> info = v8::Object::New(js.isolate);
    if (!define_property(js, info, "name", js.string(name)) ||
        !define_property(js, info, "size", v8::Number::New(js.isolate, static_cast<double>(size)))) {
      return v8::Undefined(js.isolate);
    }
    return info;
  });
}

}  // namespace vexa::js::modules::fs
