#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "js/engine/binding_errors.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// Helpers every script module uses on its VU's runtime. throw_error (binding_errors.h) is one of them.

// A text (as UTF-8), a byte view (typed array or DataView) or an ArrayBuffer as bytes; any other
// value fails with "invalid type %T, expected string, []byte or ArrayBuffer".
base::Result<std::vector<std::uint8_t>> to_bytes(JsLock& js, v8::Local<v8::Value> value);
// The same three kinds as text (bytes are taken as they are), with the same failure.
base::Result<std::string> to_string(JsLock& js, v8::Local<v8::Value> value);

// True when the value is neither undefined nor null and the name of its constructor is
// "AsyncFunction". A getter that throws on the way counts as false.
bool is_async_function(JsLock& js, v8::Local<v8::Value> value);

// Deep freeze through the script's own Object.freeze and Object.isFrozen: undefined and null are left
// alone; the value is frozen, then every own enumerable property whose value is not frozen yet is
// frozen the same way. Fails with "object freeze failed: %w" or "deep freezing the property %s failed:
// %w", and when the script removed either function from its global Object.
base::Status freeze_object(JsLock& js, v8::Local<v8::Value> value);

// Whether a custom value goes to the tags or to the metadata (their failure texts differ).
enum class CustomValueKind : std::uint8_t { tag, metadata };
// The text form of a tag or metadata value given by a script: texts, booleans and numbers are
// accepted; anything else fails with the kind's "invalid value for metric tag/metadata '%s'" text.
base::Result<std::string> custom_value_text(JsLock& js, std::string_view key, v8::Local<v8::Value> value,
                                            CustomValueKind kind);
// Calls visit(key, value) for every own enumerable key of the value seen as an object, stopping at the
// first failure. Undefined and null have no keys.
base::Status for_each_own_property(JsLock& js, v8::Local<v8::Value> value,
                                   const std::function<base::Status(std::string_view, v8::Local<v8::Value>)>& visit);

// What the custom tag helpers write into: metrics::TagsAndMeta, or a test double. A template keeps
// this component free of a link dependency on the metrics library.
template <typename T>
concept TagsAndMetaTarget = requires(T& target, std::string_view text) {
  target.set_tag(text, text);
  target.set_metadata(text, text);
};

// Adds a text, boolean or number value as a tag with its text form.
template <TagsAndMetaTarget TagsAndMeta>
base::Status apply_custom_user_tag(JsLock& js, TagsAndMeta& tags_and_meta, std::string_view key,
                                   v8::Local<v8::Value> value) {
  auto text = custom_value_text(js, key, value, CustomValueKind::tag);
  if (!text) return base::fail(text.error());
  tags_and_meta.set_tag(key, *text);
  return {};
}

// Stores a text, boolean or number value as metadata with its text form.
template <TagsAndMetaTarget TagsAndMeta>
base::Status apply_custom_user_metadata(JsLock& js, TagsAndMeta& tags_and_meta, std::string_view key,
                                        v8::Local<v8::Value> value) {
  auto text = custom_value_text(js, key, value, CustomValueKind::metadata);
  if (!text) return base::fail(text.error());
  tags_and_meta.set_metadata(key, *text);
  return {};
}

// apply_custom_user_tag for every own enumerable key of an object; undefined and null do nothing.
template <TagsAndMetaTarget TagsAndMeta>
base::Status apply_custom_user_tags(JsLock& js, TagsAndMeta& tags_and_meta, v8::Local<v8::Value> value) {
  return for_each_own_property(js, value, [&](std::string_view key, v8::Local<v8::Value> tag) {
    return apply_custom_user_tag(js, tags_and_meta, key, tag);
  });
}

// Fills the buffer from the operating system's cryptographic random source.
using EntropyReader = std::function<base::Status(std::span<std::uint8_t>)>;
base::Status read_os_entropy(std::span<std::uint8_t> buffer);

// A pseudo-random source of doubles in [0, 1) (xoshiro256**), one per VU: not thread-safe.
class RandSource {
 public:
  explicit RandSource(std::uint64_t seed) { reseed(seed); }
  void reseed(std::uint64_t seed);
  double next_double();

 private:
  std::uint64_t next();
  std::uint64_t m_state[4];
};

// A source seeded with 8 little-endian bytes from the entropy reader; fails with
// "could not read random bytes: %w", which the caller treats as fatal.
base::Result<RandSource> new_rand_source(const EntropyReader& read_entropy = read_os_entropy);
// Makes the context's Math.random draw from the source. The source must outlive every script run in
// this context (the VU owns it next to its runtime).
base::Status install_math_random(JsLock& js, RandSource& source);

// The error a VU's run ends with when its script was interrupted from outside with a reason.
base::Error interrupted_error(const base::Error& reason);
// For an error made by interrupted_error, the reason it carries; any other error unchanged.
base::Error unwrap_interrupted_error(const base::Error& error);

// The error a module gives when a function is called in the wrong stage (such as a request in the
// init context). It is just its text.
class InitContextError {
 public:
  explicit InitContextError(std::string text) : m_text(std::move(text)) {}
  const std::string& message() const { return m_text; }
  operator base::Error() const { return base::Error(m_text); }

 private:
  std::string m_text;
};

}  // namespace vexa::js
