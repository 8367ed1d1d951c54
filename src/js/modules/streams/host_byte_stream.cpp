#include "js/modules/streams/host_byte_stream.h"

#include <memory>
#include <string_view>
#include <utility>

#include "js/engine/binding.h"
#include "js/modules/streams/streams_library.h"

namespace vexa::js::modules {

namespace {

// How many bytes at the end of `bytes` begin a UTF-8 sequence that they do not complete.
std::size_t unfinished_utf8_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    std::size_t length = 1;
    if (byte >= 0xC0 && byte < 0xE0) length = 2;
    if (byte >= 0xE0 && byte < 0xF0) length = 3;
    if (byte >= 0xF0 && byte < 0xF8) length = 4;
    return length > back ? back : 0;
  }
  return 0;
}

// The host side of a stream's source: the stream's pull calls read(), which gives [text, atEnd]
// or throws the reader's error.
class HostByteSource {
 public:
  explicit HostByteSource(HostByteReader reader) : m_reader(std::move(reader)) {}

  static void bind(ClassBuilder<HostByteSource>& builder) {
    builder.name("HostByteSource").method<&HostByteSource::read>("read");
  }

  base::Result<v8::Local<v8::Value>> read(JsLock& js) {
    std::string chunk = std::exchange(m_carried, {});
    bool at_end = false;
    for (;;) {
      auto read = m_reader(k_host_stream_chunk_bytes - chunk.size());
      if (!read) return base::fail(std::move(read).error());
      chunk += read->bytes;
      at_end = read->at_end;
      if (at_end || read->bytes.empty()) break;
      const std::size_t tail = unfinished_utf8_tail(chunk);
      m_carried = chunk.substr(chunk.size() - tail);
      chunk.resize(chunk.size() - tail);
      // A chunk that is all an unfinished character waits for the rest of it.
      if (!chunk.empty()) break;
      chunk = std::exchange(m_carried, {});
    }
    v8::Local<v8::Value> elements[] = {js.string(chunk), v8::Boolean::New(js.isolate, at_end)};
    return v8::Local<v8::Value>(v8::Array::New(js.isolate, elements, 2));
  }

 private:
  HostByteReader m_reader;
  // The start of a character the previous chunk could not hold whole.
  std::string m_carried;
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
