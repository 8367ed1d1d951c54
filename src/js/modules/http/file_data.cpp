/*
 * Turns a script's string or ArrayBuffer into an owned byte vector and gives it back to scripts in
 * the form it came in. make_file_data records that form as the kind, and FileData::data chooses by
 * it.
 */
#include "js/modules/http/file_data.h"

#include <chrono>
#include <cstring>

#include "base/message_format.h"

namespace vexa::js::modules::http {

// Builds a new string or buffer on each call, so a script that writes to a returned ArrayBuffer
// does not change the stored bytes.
v8::Local<v8::Value> FileData::data(JsLock& js) const {
  if (m_kind == DataKind::text) {
    return v8::String::NewFromUtf8(js.isolate, reinterpret_cast<const char*>(m_data.data()), v8::NewStringType::kNormal,
                                   static_cast<int>(m_data.size()))
        .FromMaybe(v8::Local<v8::String>());
  }
  auto buffer = v8::ArrayBuffer::New(js.isolate, m_data.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for a size
  // of 0.
  if (!m_data.empty()) std::memcpy(buffer->GetBackingStore()->Data(), m_data.data(), m_data.size());
  return buffer;
}

base::Result<std::shared_ptr<FileData>> make_file_data(JsLock& js, const base::Clock& clock, v8::Local<v8::Value> data,
                                                       std::optional<std::string> filename,
                                                       std::optional<std::string> content_type) {
  std::vector<std::uint8_t> bytes;
  FileData::DataKind kind = FileData::DataKind::text;
  if (data->IsString()) {
    const std::string text = js.text(data);
    bytes.assign(text.begin(), text.end());
  } else if (data->IsArrayBuffer()) {
    auto store = data.As<v8::ArrayBuffer>()->GetBackingStore();
    const auto* begin = static_cast<const std::uint8_t*>(store->Data());
    // The bytes are copied, so later writes to the script's buffer do not reach the file.
    bytes.assign(begin, begin + store->ByteLength());
    kind = FileData::DataKind::array_buffer;
  } else {
    return base::fail(base::format_message("invalid type %T, expected string or ArrayBuffer", js_type_name(data)));
  }
  // Only a missing name gets the default; an empty one that was given is kept.
  if (!filename) {
    const auto now = clock.wall_now().time_since_epoch();
    filename = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  return std::make_shared<FileData>(std::move(bytes), kind, std::move(*filename),
                                    content_type.value_or("application/octet-stream"));
}

}  // namespace vexa::js::modules::http
