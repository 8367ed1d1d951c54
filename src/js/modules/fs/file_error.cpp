/*
 * Turns a FileError into the forms it is shown in: one line of text, or a script error object.
 * Both take the name from the same switch over the kind, so a new kind needs its case there.
 */
#include "js/modules/fs/file_error.h"

#include "js/engine/binding_properties.h"

namespace vexa::js::modules::fs {

std::string_view FileError::name() const {
  switch (kind) {
    case FileErrorKind::not_found: return "NotFoundError";
    case FileErrorKind::invalid_resource: return "InvalidResourceError";
    case FileErrorKind::forbidden: return "ForbiddenError";
    case FileErrorKind::type: return "TypeError";
    case FileErrorKind::end_of_file: return "EOFError";
  }
  // Reached only for a number outside the enum, such as 0.
  return "Error";
}

std::string FileError::text() const { return std::string(name()) + ": " + message; }

v8::Local<v8::Value> file_error_value(JsLock& js, const FileError& error) {
  // A real TypeError lets scripts test it with instanceof, and it takes the same two properties as
  // a plain Error.
  v8::Local<v8::Value> value = error.kind == FileErrorKind::type ? v8::Exception::TypeError(js.string(error.message))
                                                                 : v8::Exception::Error(js.string(error.message));
  if (!value->IsObject()) return v8::Undefined(js.isolate);
  v8::Local<v8::Object> object = value.As<v8::Object>();
  if (!define_property(js, object, "name", js.string(error.name())) ||
      !define_property(js, object, "kind", v8::Integer::New(js.isolate, static_cast<int>(error.kind)))) {
    return v8::Undefined(js.isolate);
  }
  return object;
}

}  // namespace vexa::js::modules::fs
