#include "js/modules/streams/host_byte_stream.h"

#include <cstring>
#include <memory>
#include <utility>

#include "js/engine/binding.h"
#include "js/modules/streams/streams_library.h"

namespace vexa::js::modules {

namespace {

// The host side of a stream's source: the stream's pull calls read(), which gives [bytes, atEnd]
// or throws the reader's error.
class HostByteSource {
 public:
  explicit HostByteSource(HostByteReader reader) : m_reader(std::move(reader)) {}

  static void bind(ClassBuilder<HostByteSource>& builder) {
    builder.name("HostByteSource").method<&HostByteSource::read>("read");
  }

  // The bytes go out as they came, as a Uint8Array of a buffer of their own: binary data and
  // characters cut at the chunk's limit pass through unchanged.
  base::Result<v8::Local<v8::Value>> read(JsLock& js) {
    auto read = m_reader(k_host_stream_chunk_bytes);
    if (!read) return base::fail(std::move(read).error());
    const std::size_t size = read->bytes.size();
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(js.isolate, size);
    if (size > 0) std::memcpy(buffer->GetBackingStore()->Data(), read->bytes.data(), size);
    v8::Local<v8::Value> elements[] = {v8::Uint8Array::New(buffer, 0, size),
                                       v8::Boolean::New(js.isolate, read->at_end)};
    return v8::Local<v8::Value>(v8::Array::New(js.isolate, elements, 2));
  }

 private:
  HostByteReader m_reader;
};

}  // namespace

base::Result<v8::Local<v8::Object>> new_readable_stream_from_reader(JsLock& js, HostByteReader reader) {
  auto library = streams_library(js);
  if (!library) return base::fail(std::move(library).error());
  v8::Local<v8::Value> from_host_source;
  if (!(*library)->Get(js.context, js.internalized_string("fromHostSource")).ToLocal(&from_host_source)) {
    return base::fail(exception_pending());
  }
  if (!from_host_source->IsFunction()) return base::fail("the streams library has no host adapter");
  v8::Local<v8::Object> source;
  if (!wrap(js, std::make_shared<HostByteSource>(std::move(reader)), 0).ToLocal(&source)) {
    return base::fail(exception_pending());
  }
  v8::Local<v8::Value> arguments[] = {source};
  v8::Local<v8::Value> stream;
  if (!from_host_source.As<v8::Function>()
           ->Call(js.context, v8::Undefined(js.isolate), 1, arguments)
           .ToLocal(&stream)) {
    return base::fail(exception_pending());
  }
  return stream.As<v8::Object>();
}

}  // namespace vexa::js::modules
