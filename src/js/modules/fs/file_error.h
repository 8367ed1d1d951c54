#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "js/engine/js_lock.h"

namespace vexa::js::modules::fs {

// What went wrong with a file, as scripts tell it apart: the number is the error's `kind`.
enum class FileErrorKind : std::uint8_t {
  not_found = 1,
  invalid_resource = 2,
  forbidden = 3,
  type = 4,
  end_of_file = 5,
};

// A failure of the file module that scripts see with a name, a message and a kind.
struct FileError {
  FileErrorKind kind;
  std::string message;

  // "NotFoundError", "InvalidResourceError", "ForbiddenError", "TypeError" or "EOFError".
  std::string_view name() const;
  // "Name: message".
  std::string text() const;
};

// The script value of the error: a TypeError for the type kind and an Error for the others, each
// with its own `name` (so its text is "Name: message") and its `kind` number. Undefined when the
// engine can make nothing (the VU is being terminated).
v8::Local<v8::Value> file_error_value(JsLock& js, const FileError& error);

}  // namespace vexa::js::modules::fs
