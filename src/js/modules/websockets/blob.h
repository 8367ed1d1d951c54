#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "js/engine/binding.h"
#include "js/engine/binding_arguments.h"

namespace vexa::js::modules::websockets {

// The File API's Blob: immutable bytes with a media type. Binary messages arrive as blobs and
// `send` accepts them.
class Blob {
 public:
  Blob(std::string type, std::shared_ptr<const std::string> bytes)
      : m_type(std::move(type)), m_bytes(std::move(bytes)) {}

  // new Blob(parts, options).
  static base::Result<std::shared_ptr<Blob>> make(JsLock& js, const Arguments& arguments);

  const std::string& bytes() const { return *m_bytes; }

  static void bind(ClassBuilder<Blob>& builder);

 private:
  double size() const { return static_cast<double>(m_bytes->size()); }
  std::string type() const { return m_type; }
  base::Result<v8::Local<v8::Value>> array_buffer(JsLock& js);
  base::Result<v8::Local<v8::Value>> bytes_promise(JsLock& js);
  base::Result<v8::Local<v8::Value>> text(JsLock& js);
  base::Result<v8::Local<v8::Value>> stream(JsLock& js);
  base::Result<std::shared_ptr<Blob>> slice(JsLock& js, const Arguments& arguments);
  std::string to_string() const { return "[object Blob]"; }

  std::string m_type;
  // Shared with slices' readers and streams, never changed.
  std::shared_ptr<const std::string> m_bytes;
};

// A new ArrayBuffer holding a copy of the bytes.
v8::Local<v8::ArrayBuffer> new_array_buffer(JsLock& js, std::string_view bytes);

}  // namespace vexa::js::modules::websockets
