#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// What one read of a host reader gives: up to the asked number of bytes, and whether the data ends
// with them (the bytes may be empty then).
struct HostRead {
  std::string bytes;
  bool at_end = false;
};

// Reads up to `max_bytes` bytes of host data; an error ends the stream. It is called on the VU's
// thread, for as long as the script holds the stream, so it must own (or share) what it reads.
using HostByteReader = std::function<base::Result<HostRead>(std::size_t max_bytes)>;

// How many bytes one chunk of a host stream holds at most.
inline constexpr std::size_t k_host_stream_chunk_bytes = 1024;

// A ReadableStream over host bytes, for host modules (a blob's stream()). Its source only pulls:
// each pull reads up to 1024 bytes and enqueues them unchanged as one Uint8Array chunk; the chunk
// read with the end (possibly empty) is the last one and closes the stream; a read error errors
// the stream with its message.
base::Result<v8::Local<v8::Object>> new_readable_stream_from_reader(JsLock& js, HostByteReader reader);

}  // namespace vexa::js::modules
