#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "js/engine/binding.h"

namespace vexa::js::modules::http {

// The value http.file() gives: the bytes of one file of a multipart body, with its name and type.
class FileData {
 public:
  // Whether the script gave the data as text or as an ArrayBuffer; the "data" property gives it back so.
  enum class DataKind : std::uint8_t { text, array_buffer };

  FileData(std::vector<std::uint8_t> data, DataKind kind, std::string filename, std::string content_type)
      : m_data(std::move(data)),
        m_kind(kind),
        m_filename(std::move(filename)),
        m_content_type(std::move(content_type)) {}

  const std::vector<std::uint8_t>& bytes() const { return m_data; }
  const std::string& filename() const { return m_filename; }
  const std::string& content_type() const { return m_content_type; }
  v8::Local<v8::Value> data(JsLock& js) const;

  static void bind(ClassBuilder<FileData>& builder) {
    builder.name("FileData")
        .getter<&FileData::data>("data")
        .getter<&FileData::filename>("filename")
        .getter<&FileData::content_type>("content_type");
  }

 private:
  std::vector<std::uint8_t> m_data;
  DataKind m_kind;
  std::string m_filename;
  std::string m_content_type;
};

// http.file(data, filename, contentType): data must be a text or an ArrayBuffer; the file name
// defaults to the current time in nanoseconds since the epoch, the type to application/octet-stream.
base::Result<std::shared_ptr<FileData>> make_file_data(JsLock& js, const base::Clock& clock, v8::Local<v8::Value> data,
                                                       std::optional<std::string> filename,
                                                       std::optional<std::string> content_type);

}  // namespace vexa::js::modules::http
