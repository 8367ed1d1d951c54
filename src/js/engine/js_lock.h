#pragma once

#include <v8.h>

#include <string>
#include <string_view>

namespace vexa::js {

// The VU's entered isolate and context. Every function that touches JavaScript takes it first; it
// lives on the stack of the code that entered the isolate and is never stored or captured.
struct JsLock {
  v8::Isolate* isolate;
  v8::Local<v8::Context> context;

  v8::Local<v8::String> string(std::string_view text) const {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
        .FromMaybe(v8::String::Empty(isolate));
  }
  // The same text as a key kept in the engine's string table: property lookups with it skip
  // hashing the text again, so names used over and over should be made this way once.
  v8::Local<v8::String> internalized_string(std::string_view text) const {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized,
                                   static_cast<int>(text.size()))
        .FromMaybe(v8::String::Empty(isolate));
  }
  std::string text(v8::Local<v8::Value> value) const {
    v8::String::Utf8Value utf8(isolate, value);
    return *utf8 == nullptr ? std::string() : std::string(*utf8, static_cast<std::size_t>(utf8.length()));
  }
};

}  // namespace vexa::js
