/*
 * Turns a script value into JSON by a depth-first walk and renders a finished record as one line
 * of text. serialize() writes simple cases itself, hands other non-objects to primitive(), and
 * lets array() and members() fill containers by calling it again one level deeper. The path of
 * open containers and the first encode error are shared by the whole walk, so a serializer is made
 * for a single value. capture_line_text() needs no isolate: it redacts, dumps and then escapes, in
 * that order, so the redactor sees the plain texts.
 */
#include "js/modules/debug/capture_serializer.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/json.h"

namespace vexa::js::modules {

namespace {

class CaptureSerializer {
 public:
  CaptureSerializer(JsLock& js, int max_depth) : m_js(js), m_max_depth(max_depth) {}

  // False when the script threw; m_encode_error is set when a number cannot be encoded.
  bool serialize(v8::Local<v8::Value> value, int depth, nlohmann::json& out) {
    if (value.IsEmpty() || value->IsNullOrUndefined()) {
      out = nullptr;
      return true;
    }
    // A function is an object too, so it is caught before the object branch, which would list its
    // properties instead.
    if (value->IsFunction()) {
      out = "[Function]";
      return true;
    }
    if (!value->IsObject()) return primitive(value, out);
    auto object = value.As<v8::Object>();
    // An error's message and stack are not enumerable, so members() would leave them out. ToString
    // gives the text instead, and it may run script that throws.
    if (value->IsNativeError()) {
      v8::Local<v8::String> text;
      if (!value->ToString(m_js.context).ToLocal(&text)) return false;
      out = nlohmann::json::object({{"error", m_js.text(text)}});
      return true;
    }
    if (value->IsArrayBuffer()) {
      out =
          nlohmann::json::object({{"byteLength", static_cast<std::uint64_t>(value.As<v8::ArrayBuffer>()->ByteLength())},
                                  {"type", "ArrayBuffer"}});
      return true;
    }
    // With a maximum of 3, {a:{b:{c:{}}}} shows a, b and c, while the object under c, at depth 3,
    // becomes "[MaxDepth]". This test precedes the cycle test, so a cycle met at that depth reads
    // "[MaxDepth]" too.
    if (depth >= m_max_depth) {
      out = "[MaxDepth]";
      return true;
    }
    // Compares with the containers still open, not with all those seen: an object held by two
    // siblings is written twice, and one found inside itself is circular.
    for (const auto& on_path : m_path) {
      if (on_path->StrictEquals(object)) {
        out = "[Circular]";
        return true;
      }
    }
    m_path.push_back(object);
    const bool serialized = value->IsArray() ? array(object, depth, out) : members(object, depth, out);
    // Popped on failure as well, so the path keeps matching the open containers.
    m_path.pop_back();
    return serialized;
  }

  const std::string& encode_error() const { return m_encode_error; }

 private:
  bool primitive(v8::Local<v8::Value> value, nlohmann::json& out) {
    if (value->IsBoolean()) {
      out = value->BooleanValue(m_js.isolate);
    } else if (value->IsNumber()) {
      const double number = value.As<v8::Number>()->Value();
      if (!std::isfinite(number)) {
        // The first bad number gives the message. The walk goes on with null in its place, and
        // serialize_capture() later drops the whole tree in favour of the message.
        if (m_encode_error.empty()) {
          m_encode_error = std::isnan(number)
                               ? "json: unsupported value: NaN"
                               : (number > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
        }
        out = nullptr;
      } else if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0) {
        // Below 2^53 a whole double converts to int64 exactly, so 5.0 is written as 5.
        out = static_cast<std::int64_t>(number);
      } else {
        out = number;
      }
    } else if (value->IsBigInt()) {
      // A BigInt that fits int64 becomes a number; a larger one, such as 2n ** 64n, becomes
      // decimal text and keeps its digits.
      bool lossless = false;
      const std::int64_t number = value.As<v8::BigInt>()->Int64Value(&lossless);
      if (lossless) {
        out = number;
      } else {
        out = m_js.text(value);
      }
    } else if (value->IsSymbol()) {
      out = m_js.text(value.As<v8::Symbol>()->Description(m_js.isolate));
    } else {
      v8::Local<v8::String> text;
      if (!value->ToString(m_js.context).ToLocal(&text)) return false;
      out = m_js.text(text);
    }
    return true;
  }

  bool array(v8::Local<v8::Object> object, int depth, nlohmann::json& out) {
    v8::Local<v8::Value> length_value;
    if (!object->Get(m_js.context, m_js.string("length")).ToLocal(&length_value)) return false;
    std::int64_t length = 0;
    if (!length_value->IntegerValue(m_js.context).To(&length)) return false;
    out = nlohmann::json::array();
    // Holes are read like other elements, so [1,,3] normally gives [1,null,3]. The length was read
    // once, before element getters can change the array.
    for (std::int64_t index = 0; index < length; ++index) {
      v8::Local<v8::Value> element;
      if (!object->Get(m_js.context, static_cast<std::uint32_t>(index)).ToLocal(&element)) return false;
      nlohmann::json converted;
      if (!serialize(element, depth + 1, converted)) return false;
      out.push_back(std::move(converted));
    }
    return true;
  }

  bool members(v8::Local<v8::Object> object, int depth, nlohmann::json& out) {
    v8::Local<v8::Array> keys;
    if (!object
             ->GetOwnPropertyNames(m_js.context,
                                   static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                   v8::KeyConversionMode::kConvertToString)
             .ToLocal(&keys)) {
      return false;
    }
    out = nlohmann::json::object();
    for (std::uint32_t index = 0; index < keys->Length(); ++index) {
      v8::Local<v8::Value> key;
      v8::Local<v8::Value> member;
      if (!keys->Get(m_js.context, index).ToLocal(&key) || !object->Get(m_js.context, key).ToLocal(&member))
        return false;
      nlohmann::json converted;
      if (!serialize(member, depth + 1, converted)) return false;
      out[m_js.text(key)] = std::move(converted);
    }
    return true;
  }

  JsLock& m_js;
  const int m_max_depth;
  std::vector<v8::Local<v8::Object>> m_path;
  std::string m_encode_error;
};

// Copies the tree with redact applied to texts and member names; numbers, booleans and null pass
// unchanged. Names that redact to the same text share one member, and the last one visited wins.
nlohmann::json redacted(const nlohmann::json& value, const std::function<std::string(std::string_view)>& redact) {
  if (value.is_string()) return redact(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json copy = nlohmann::json::array();
    for (const auto& element : value) copy.push_back(redacted(element, redact));
    return copy;
  }
  if (value.is_object()) {
    nlohmann::json copy = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) copy[redact(key)] = redacted(member, redact);
    return copy;
  }
  return value;
}

}  // namespace

std::optional<SerializedCapture> serialize_capture(JsLock& js, v8::Local<v8::Value> value, int max_depth) {
  CaptureSerializer serializer(js, max_depth);
  nlohmann::json out;
  if (!serializer.serialize(value, 0, out)) return std::nullopt;
  SerializedCapture result;
  if (!serializer.encode_error().empty()) {
    result.encode_error = serializer.encode_error();
  } else {
    result.value = std::move(out);
  }
  return result;
}

std::string capture_line_text(nlohmann::json record, const std::function<std::string(std::string_view)>& redact) {
  if (redact) record = redacted(record, redact);
  const std::string json = base::dump_json(record);
  std::string line;
  line.reserve(json.size() + 1);
  // HTML-safe escapes, so a capture line can be pasted anywhere; these bytes occur only in texts.
  for (std::size_t index = 0; index < json.size(); ++index) {
    const char character = json[index];
    if (character == '<') {
      line += "\\u003c";
    } else if (character == '>') {
      line += "\\u003e";
    } else if (character == '&') {
      line += "\\u0026";
    } else if (character == '\xe2' && index + 2 < json.size() && json[index + 1] == '\x80' &&
               (json[index + 2] == '\xa8' || json[index + 2] == '\xa9')) {
      line += json[index + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // U+2028 and U+2029 take three UTF-8 bytes: two are skipped here and the loop's own step
      // skips the third.
      index += 2;
    } else {
      line += character;
    }
  }
  line += '\n';
  return line;
}

}  // namespace vexa::js::modules
