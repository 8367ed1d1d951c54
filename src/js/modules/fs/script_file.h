#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "js/engine/binding.h"
#include "js/modules/fs/file_reader.h"

namespace vexa::js::modules::fs {

// What `open` resolves to: the script's File, with `path` and the promise-returning `read`,
// `seek` and `stat` over one FileReader. Only the module makes them.
class ScriptFile {
 public:
  explicit ScriptFile(std::shared_ptr<FileReader> reader) : m_reader(std::move(reader)) {}

  const std::shared_ptr<FileReader>& reader() const { return m_reader; }

  std::string path() const { return m_reader->path(); }
  // read(into): the count read into the Uint8Array, or null at the end of the file.
  base::Result<v8::Local<v8::Value>> read(JsLock& js, const Arguments& arguments);
  // seek(offset, whence): the new position.
  base::Result<v8::Local<v8::Value>> seek(JsLock& js, const Arguments& arguments);
  // stat(): `name` (the last element of the path) and `size` in bytes.
  base::Result<v8::Local<v8::Value>> stat(JsLock& js, const Arguments& arguments);

  static void bind(ClassBuilder<ScriptFile>& builder) {
    builder.name("File")
        .getter<&ScriptFile::path>("path")
        .method<&ScriptFile::read>("read")
        .method<&ScriptFile::seek>("seek")
        .method<&ScriptFile::stat>("stat");
  }

 private:
  std::shared_ptr<FileReader> m_reader;
};

}  // namespace vexa::js::modules::fs
