/*
 * Implements the script-visible Blob: its construction from a list of parts, its readers and its
 * slices. Construction flattens the parts into one byte string, which is then held as a shared
 * constant. The readers copy out of that string and return promises that are already resolved,
 * while a stream keeps a reference to the string and copies piece by piece. Because the bytes
 * don't change after construction, these holders need no coordination.
 */
#include "js/modules/websockets/blob.h"

#include <algorithm>
#include <cstring>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/modules/streams/host_byte_stream.h"

namespace vexa::js::modules::websockets {

namespace {

// The bytes one element of `parts` adds; texts as UTF-8, views as the bytes they view.
base::Status append_part(JsLock& js, v8::Local<v8::Value> part, std::string& bytes) {
  // The order of the tests decides how a value is read: the generic array branch comes last, after
  // strings, buffers, views and blobs.
  if (part->IsString()) {
    bytes += js.text(part);
    return {};
  }
  if (part->IsArrayBuffer()) {
    auto buffer = part.As<v8::ArrayBuffer>();
    bytes.append(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
    return {};
  }
  if (part->IsArrayBufferView()) {
    // Typed arrays hold their elements in the platform's order, which is little-endian here.
    auto view = part.As<v8::ArrayBufferView>();
    // The old size is the offset to write at. The pointer is taken after the resize, since growing
    // the string may move its storage.
    const std::size_t start = bytes.size();
    bytes.resize(start + view->ByteLength());
    view->CopyContents(bytes.data() + start, view->ByteLength());
    return {};
  }
  if (const Blob* blob = unwrap<Blob>(js, part)) {
    bytes += blob->bytes();
    return {};
  }
  if (part->IsArray()) {
    // A plain list of byte values.
    auto list = part.As<v8::Array>();
    // Length is read again on each pass, because fetching or converting an element can run script
    // code that changes the list.
    for (std::uint32_t index = 0; index < list->Length(); ++index) {
      v8::Local<v8::Value> element;
      if (!list->Get(js.context, index).ToLocal(&element)) return base::fail(exception_pending());
      double value = 0;
      if (!element->NumberValue(js.context).To(&value)) return base::fail(exception_pending());
      // Narrowing through a 64-bit integer drops the fraction and keeps the low eight bits: 1.9
      // becomes 1, 300 becomes 44 and -1 becomes 255.
      bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(static_cast<std::int64_t>(value))));
    }
    return {};
  }
  return base::fail(base::format_message("unsupported type: %T", js_type_name(part)));
}

// The promise is resolved before it is returned, as the bytes are already in memory and there is
// nothing to wait for.
base::Result<v8::Local<v8::Value>> settled_promise(JsLock& js, v8::Local<v8::Value> value) {
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(js.context).ToLocal(&resolver)) return base::fail(exception_pending());
  if (!resolver->Resolve(js.context, value).FromMaybe(false)) return base::fail(exception_pending());
  return v8::Local<v8::Value>(resolver->GetPromise());
}

}  // namespace

v8::Local<v8::ArrayBuffer> new_array_buffer(JsLock& js, std::string_view bytes) {
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(js.isolate, bytes.size());
  // The data pointer of an empty view may be null, which memcpy must not be given even for a
  // length of zero.
  if (!bytes.empty()) std::memcpy(buffer->Data(), bytes.data(), bytes.size());
  return buffer;
}

base::Result<std::shared_ptr<Blob>> Blob::make(JsLock& js, const Arguments& arguments) {
  std::string bytes;
  v8::Local<v8::Value> parts = arguments.at(0);
  // Null or undefined parts are skipped, which leaves the blob empty.
  if (!parts->IsNullOrUndefined()) {
    auto fail_parts = [](const base::Error& cause) {
      return base::fail(base::format_message("failed to process [blobParts]: %s", cause.message()));
    };
    // A primitive string is refused here although it is iterable, because it is not an object.
    if (!parts->IsObject()) return fail_parts(base::Error("the value is not a list"));
    // Any iterable is a list of parts: Array.from takes them in order.
    v8::Local<v8::Value> array_class;
    v8::Local<v8::Value> from;
    if (!js.context->Global()->Get(js.context, js.string("Array")).ToLocal(&array_class) || !array_class->IsObject() ||
        !array_class.As<v8::Object>()->Get(js.context, js.string("from")).ToLocal(&from) || !from->IsFunction()) {
      return base::fail(exception_pending());
    }
    v8::Local<v8::Value> list;
    v8::Local<v8::Value> call_arguments[] = {parts};
    // Array is passed as the receiver because Array.from builds its result with the constructor it
    // is called on.
    if (!from.As<v8::Function>()->Call(js.context, array_class, 1, call_arguments).ToLocal(&list))
      return base::fail(exception_pending());
    auto elements = list.As<v8::Array>();
    for (std::uint32_t index = 0; index < elements->Length(); ++index) {
      v8::Local<v8::Value> element;
      if (!elements->Get(js.context, index).ToLocal(&element)) return base::fail(exception_pending());
      if (auto added = append_part(js, element, bytes); !added) {
        // A pending script exception is passed on unchanged; only a plain error gets the
        // [blobParts] text in front.
        if (is_exception_pending(added.error())) return base::fail(added.error());
        return fail_parts(added.error());
      }
    }
  }
  std::string type;
  // Without options, or with options whose type is undefined, the type stays an empty string.
  if (arguments.given(1) && !arguments.at(1)->IsUndefined()) {
    v8::Local<v8::Value> options = arguments.at(1);
    if (!options->IsObject()) return base::fail("[options] must be an object");
    v8::Local<v8::Value> given_type;
    if (!options.As<v8::Object>()->Get(js.context, js.string("type")).ToLocal(&given_type))
      return base::fail(exception_pending());
    if (!given_type->IsUndefined()) type = js.text(given_type);
  }
  return std::make_shared<Blob>(std::move(type), std::make_shared<const std::string>(std::move(bytes)));
}

// The script's "bytes" maps to bytes_promise, since bytes() is already the native accessor that
// send and append_part use.
void Blob::bind(ClassBuilder<Blob>& builder) {
  builder.name("Blob")
      .constructor_from<&Blob::make>()
      .getter<&Blob::size>("size")
      .getter<&Blob::type>("type")
      .method<&Blob::array_buffer>("arrayBuffer")
      .method<&Blob::bytes_promise>("bytes")
      .method<&Blob::text>("text")
      .method<&Blob::stream>("stream")
      .method<&Blob::slice>("slice")
      .method<&Blob::to_string>("toString");
}

base::Result<v8::Local<v8::Value>> Blob::array_buffer(JsLock& js) {
  return settled_promise(js, new_array_buffer(js, *m_bytes));
}

base::Result<v8::Local<v8::Value>> Blob::bytes_promise(JsLock& js) {
  v8::Local<v8::ArrayBuffer> buffer = new_array_buffer(js, *m_bytes);
  return settled_promise(js, v8::Uint8Array::New(buffer, 0, buffer->ByteLength()));
}

base::Result<v8::Local<v8::Value>> Blob::text(JsLock& js) { return settled_promise(js, js.string(*m_bytes)); }

base::Result<v8::Local<v8::Value>> Blob::stream(JsLock& js) {
  // The position lives on the heap so that copies of the reader advance the same cursor. The
  // reader also holds the byte string itself, so a stream can go on after its blob has been
  // collected. With 10 bytes and reads of at most 4 it yields 4, 4 and 2, and the third read
  // reports the end.
  auto position = std::make_shared<std::size_t>(0);
  auto made =
      new_readable_stream_from_reader(js, [bytes = m_bytes, position](std::size_t most) -> base::Result<HostRead> {
        HostRead read;
        // The position never passes the size, so the unsigned subtraction can't wrap. An empty
        // blob gives zero bytes and the end on the first read.
        const std::size_t count = std::min(most, bytes->size() - *position);
        read.bytes = bytes->substr(*position, count);
        *position += count;
        read.at_end = *position >= bytes->size();
        return read;
      });
  if (!made) return base::fail(made.error());
  return v8::Local<v8::Value>(*made);
}

// Takes the bytes from start up to but not including end, as a copy. For a blob of 10 bytes,
// slice(-3) gives start 7 and end 10, so 3 bytes; slice(2, -1) gives 2 to 9, so 7 bytes.
base::Result<std::shared_ptr<Blob>> Blob::slice(JsLock& js, const Arguments& arguments) {
  const auto size = static_cast<std::int64_t>(m_bytes->size());
  // Offsets outside the blob are clamped to it, negative ones count back from its end.
  auto offset = [&](int index, std::int64_t fallback) -> base::Result<std::int64_t> {
    if (!arguments.given(index) || arguments.at(index)->IsUndefined()) return fallback;
    double value = 0;
    if (!arguments.at(index)->NumberValue(js.context).To(&value)) return base::fail(exception_pending());
    // Clamping comes before the cast because infinity and very large doubles don't fit a 64-bit
    // integer. The bound also leaves room for adding the size without overflow.
    auto whole = static_cast<std::int64_t>(std::clamp(value, -9e15, 9e15));
    if (whole < 0) whole += size;
    return std::clamp<std::int64_t>(whole, 0, size);
  };
  auto start = offset(0, 0);
  if (!start) return base::fail(start.error());
  auto end = offset(1, size);
  if (!end) return base::fail(end.error());
  std::string type;
  if (arguments.given(2) && !arguments.at(2)->IsUndefined()) type = js.text(arguments.at(2));
  // The comparison must come first: with start 8 and end 2 the difference is negative and would
  // turn into a huge unsigned count. Such a range gives an empty blob.
  std::string bytes = *end > *start
                          ? m_bytes->substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(*end - *start))
                          : std::string();
  return std::make_shared<Blob>(std::move(type), std::make_shared<const std::string>(std::move(bytes)));
}

}  // namespace vexa::js::modules::websockets
