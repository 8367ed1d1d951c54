/*
 * Helpers between native modules and script values: they copy text and buffers into C++ memory,
 * freeze object graphs, walk own properties and supply random numbers. Script exceptions met on
 * the way are caught by a local TryCatch and come back as a failed status or a plain answer. For
 * randomness, new_rand_source builds a seed from an entropy reader, the generator expands it into
 * its state, and install_math_random makes a context's Math.random draw from that generator.
 */
#include "js/engine/module_helpers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/message_format.h"

namespace vexa::js {
namespace {

constexpr std::string_view k_bytes_type_error = "invalid type %T, expected string, []byte or ArrayBuffer";
constexpr std::string_view k_interrupted_context = "interrupted";

// The bytes a view or buffer shows, copied out; nothing for other values.
bool copy_buffer_bytes(v8::Local<v8::Value> value, std::vector<std::uint8_t>& bytes) {
  // A view's own offset and length apply, not its buffer's: a Uint8Array over 4 bytes of a 16-byte
  // buffer gives 4 bytes.
  if (value->IsArrayBufferView()) {
    auto view = value.As<v8::ArrayBufferView>();
    bytes.resize(view->ByteLength());
    if (!bytes.empty()) view->CopyContents(bytes.data(), bytes.size());
    return true;
  }
  if (value->IsArrayBuffer()) {
    // The shared backing store is held for the length of the copy. An empty buffer may give a null
    // pointer, which with length 0 is still a valid empty range.
    auto store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    auto* data = static_cast<const std::uint8_t*>(store->Data());
    bytes.assign(data, data + store->ByteLength());
    return true;
  }
  return false;
}

// Gives an empty handle both when the lookup throws and when the property is not a function; a
// thrown exception lands in the caller's TryCatch.
v8::Local<v8::Function> object_function(JsLock& js, v8::Local<v8::Object> object_constructor, std::string_view name) {
  v8::Local<v8::Value> function;
  if (!object_constructor->Get(js.context, js.string(name)).ToLocal(&function) || !function->IsFunction()) return {};
  return function.As<v8::Function>();
}

// Looked up once per freeze_object call and shared by the whole recursion. The constructor is kept
// as well because it is the receiver of both calls.
struct FreezeFunctions {
  v8::Local<v8::Object> object_constructor;
  v8::Local<v8::Function> freeze;
  v8::Local<v8::Function> is_frozen;
};

// Freezes the value before visiting its properties, which is what ends the recursion on cycles:
// with a.self = a, a is already frozen when the loop reaches self, so it is skipped.
base::Status deep_freeze(JsLock& js, const FreezeFunctions& functions, v8::Local<v8::Value> value) {
  if (value->IsUndefined() || value->IsNull()) return {};
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Value> argument[] = {value};
  v8::Local<v8::Value> ignored;
  if (!functions.freeze->Call(js.context, functions.object_constructor, 1, argument).ToLocal(&ignored)) {
    return base::fail(base::format_message("object freeze failed: %w", script_exception_error(js, try_catch)));
  }
  if (!value->IsObject()) return {};
  v8::Local<v8::Array> keys;
  // Covers own enumerable string keys and array indices; symbol keys are left out.
  if (!value.As<v8::Object>()->GetOwnPropertyNames(js.context).ToLocal(&keys)) {
    return base::fail(base::format_message("object freeze failed: %w", script_exception_error(js, try_catch)));
  }
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> property;
    v8::Local<v8::Value> frozen;
    if (!keys->Get(js.context, index).ToLocal(&key) ||
        !value.As<v8::Object>()->Get(js.context, key).ToLocal(&property)) {
      return base::fail(base::format_message("deep freezing the property %s failed: %w", js.text(key),
                                             script_exception_error(js, try_catch)));
    }
    v8::Local<v8::Value> is_frozen_argument[] = {property};
    if (!functions.is_frozen->Call(js.context, functions.object_constructor, 1, is_frozen_argument).ToLocal(&frozen)) {
      return base::fail(base::format_message("deep freezing the property %s failed: %w", js.text(key),
                                             script_exception_error(js, try_catch)));
    }
    // Object.isFrozen is also true for primitives, so only unfrozen objects and functions are
    // entered.
    if (frozen->BooleanValue(js.isolate)) continue;
    // Each level adds its property name, so a failure at a.b reads "deep freezing the property a
    // failed: deep freezing the property b failed: ...".
    if (auto status = deep_freeze(js, functions, property); !status) {
      return base::fail(base::format_message("deep freezing the property %s failed: %w", js.text(key), status.error()));
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<std::uint8_t>> to_bytes(JsLock& js, v8::Local<v8::Value> value) {
  std::vector<std::uint8_t> bytes;
  if (value->IsString()) {
    v8::String::Utf8Value text(js.isolate, value);
    auto* data = reinterpret_cast<const std::uint8_t*>(*text);
    // The length counts UTF-8 bytes, not characters: "é" gives 2 bytes.
    if (data != nullptr) bytes.assign(data, data + text.length());
    return bytes;
  }
  if (copy_buffer_bytes(value, bytes)) return bytes;
  return base::fail(base::format_message(k_bytes_type_error, js_type_name(value)));
}

base::Result<std::string> to_string(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsString()) return js.text(value);
  std::vector<std::uint8_t> bytes;
  // Buffer bytes are taken unchanged, with no UTF-8 check, so the string may hold zeros or invalid
  // sequences.
  if (copy_buffer_bytes(value, bytes)) return std::string(bytes.begin(), bytes.end());
  return base::fail(base::format_message(k_bytes_type_error, js_type_name(value)));
}

// Judges by the name of the value's constructor, read through ordinary property lookups. Those can
// run script getters; if one throws, the exception is swallowed and the answer is false.
bool is_async_function(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsUndefined() || value->IsNull()) return false;
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Object> object;
  v8::Local<v8::Value> constructor;
  v8::Local<v8::Value> name;
  if (!value->ToObject(js.context).ToLocal(&object) ||
      !object->Get(js.context, js.string("constructor")).ToLocal(&constructor) || !constructor->IsObject() ||
      !constructor.As<v8::Object>()->Get(js.context, js.string("name")).ToLocal(&name)) {
    return false;
  }
  return name->IsString() && js.text(name) == "AsyncFunction";
}

base::Status freeze_object(JsLock& js, v8::Local<v8::Value> value) {
  FreezeFunctions functions;
  v8::Local<v8::Value> object_constructor;
  {
    // An exception thrown by these lookups stays in this block and shows up as an empty handle or
    // as the failure below.
    v8::TryCatch try_catch(js.isolate);
    if (!js.context->Global()->Get(js.context, js.string("Object")).ToLocal(&object_constructor) ||
        !object_constructor->IsObject()) {
      return base::fail("the global Object is missing");
    }
    functions.object_constructor = object_constructor.As<v8::Object>();
    functions.freeze = object_function(js, functions.object_constructor, "freeze");
    functions.is_frozen = object_function(js, functions.object_constructor, "isFrozen");
  }
  if (functions.freeze.IsEmpty() || functions.is_frozen.IsEmpty()) {
    return base::fail("the global Object has no freeze or isFrozen function");
  }
  return deep_freeze(js, functions, value);
}

base::Result<std::string> custom_value_text(JsLock& js, std::string_view key, v8::Local<v8::Value> value,
                                            CustomValueKind kind) {
  // Only primitives pass: true becomes "true" and 1.50 becomes "1.5", while null, undefined and
  // wrapper objects such as new String("a") are refused.
  if (value->IsString() || value->IsBoolean() || value->IsNumber()) return js.text(value);
  if (kind == CustomValueKind::tag) {
    return base::fail(base::format_message(
        "invalid value for metric tag '%s': only String, Boolean and Number types are accepted as a metric tag values",
        key));
  }
  return base::fail(base::format_message(
      "invalid value for metric metadata '%s': only String, Boolean and Number types are accepted as a metric metadata "
      "value",
      key));
}

base::Status for_each_own_property(JsLock& js, v8::Local<v8::Value> value,
                                   const std::function<base::Status(std::string_view, v8::Local<v8::Value>)>& visit) {
  if (value->IsUndefined() || value->IsNull()) return {};
  v8::TryCatch try_catch(js.isolate);
  v8::Local<v8::Object> object;
  v8::Local<v8::Array> keys;
  // Primitives are boxed first, so the string "ab" is visited as the keys 0 and 1.
  if (!value->ToObject(js.context).ToLocal(&object) || !object->GetOwnPropertyNames(js.context).ToLocal(&keys)) {
    return base::fail(script_exception_error(js, try_catch));
  }
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> property;
    if (!keys->Get(js.context, index).ToLocal(&key) || !object->Get(js.context, key).ToLocal(&property)) {
      return base::fail(script_exception_error(js, try_catch));
    }
    // The key text is a temporary that ends with this statement, so a visitor that keeps the key
    // must copy it. The first failing visit ends the walk.
    if (auto status = visit(js.text(key), property); !status) return status;
  }
  return {};
}

base::Status read_os_entropy(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string(std::strerror(errno)));
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

void RandSource::reseed(std::uint64_t seed) {
  // splitmix64 spreads one seed over the four state words, which must not all be zero.
  for (std::uint64_t& word : m_state) {
    seed += 0x9e3779b97f4a7c15ULL;
    // Mixing works on a copy, so the running seed moves only by the constant and each word starts
    // from a different input.
    std::uint64_t mixed = seed;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
    word = mixed ^ (mixed >> 31);
  }
}

// One step of xoshiro256**. The result and the shifted word are taken before the state changes,
// and the XOR lines depend on each other's updated words, so reordering them changes the sequence.
std::uint64_t RandSource::next() {
  auto rotate = [](std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); };
  std::uint64_t result = rotate(m_state[1] * 5, 7) * 9;
  std::uint64_t shifted = m_state[1] << 17;
  m_state[2] ^= m_state[0];
  m_state[3] ^= m_state[1];
  m_state[1] ^= m_state[2];
  m_state[0] ^= m_state[3];
  m_state[2] ^= shifted;
  m_state[3] = rotate(m_state[3], 45);
  return result;
}

// Keeps the top 53 bits, which a double holds exactly, so the result is in [0, 1): a draw of 2^63
// becomes 2^52 * 2^-53 = 0.5.
double RandSource::next_double() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

base::Result<RandSource> new_rand_source(const EntropyReader& read_entropy) {
  std::uint8_t bytes[8] = {};
  if (auto status = read_entropy(bytes); !status) {
    return base::fail(base::format_message("could not read random bytes: %w", status.error()));
  }
  std::uint64_t seed = 0;
  // Reads the bytes as little-endian on any host: {1, 2, 0, 0, 0, 0, 0, 0} gives 2 * 256 + 1 =
  // 513.
  for (int index = 7; index >= 0; --index) seed = (seed << 8) | bytes[index];
  return RandSource(seed);
}

// The installed function holds the bare address of the source, so the source must stay in place
// for as long as script can call Math.random.
base::Status install_math_random(JsLock& js, RandSource& source) {
  v8::TryCatch try_catch(js.isolate);
  // Captures nothing, because V8 takes a plain function pointer here; the source travels in the
  // function's data instead.
  auto draw = [](const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* rand_source = static_cast<RandSource*>(info.Data().As<v8::External>()->Value());
    info.GetReturnValue().Set(rand_source->next_double());
  };
  v8::Local<v8::Function> random;
  v8::Local<v8::Value> math;
  bool defined = false;
  if (!v8::Function::New(js.context, draw, v8::External::New(js.isolate, &source), 0, v8::ConstructorBehavior::kThrow)
           .ToLocal(&random) ||
      !js.context->Global()->Get(js.context, js.string("Math")).ToLocal(&math) || !math->IsObject() ||
      !math.As<v8::Object>()->DefineOwnProperty(js.context, js.string("random"), random, v8::DontEnum).To(&defined) ||
      !defined) {
    return base::fail("could not install Math.random");
  }
  random->SetName(js.string("random"));
  return {};
}

base::Error interrupted_error(const base::Error& reason) { return base::Error::wrap(reason, k_interrupted_context); }

// Peels one layer, and only if it is the outermost: "interrupted: stopped" with the cause
// "stopped" gives back the cause, while an error wrapped again with other text is returned as it
// is.
base::Error unwrap_interrupted_error(const base::Error& error) {
  const base::Error* reason = error.cause();
  if (reason != nullptr && error.message() == std::string(k_interrupted_context) + ": " + reason->message()) {
    return *reason;
  }
  return error;
}

}  // namespace vexa::js
