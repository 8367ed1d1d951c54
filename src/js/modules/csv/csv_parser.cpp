/*
 * Hands CSV records to scripts one at a time in the shape of iterator results, with done and
 * value. next reads the record immediately, then schedules a job that builds the script value and
 * settles the promise. record_value chooses between an array and an object depending on whether
 * there is a header.
 */
#include "js/modules/csv/csv_parser.h"

#include <string>
#include <utility>
#include <vector>

#include "js/modules/fs/settled_later.h"

namespace vexa::js::modules::csv {

base::Result<v8::Local<v8::Value>> record_value(JsLock& js, const std::vector<std::string>& header,
                                                const std::vector<std::string>& fields) {
  if (header.empty()) {
    v8::Local<v8::Array> array = v8::Array::New(js.isolate, static_cast<int>(fields.size()));
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (!array->CreateDataProperty(js.context, static_cast<std::uint32_t>(index), js.string(fields[index]))
               .FromMaybe(false)) {
        return base::fail(exception_pending());
      }
    }
    return v8::Local<v8::Value>(array);
  }
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  // Stops at the shorter list: header a, b, c with fields 1, 2 gives {a: "1", b: "2"}, and surplus
  // fields are dropped.
  for (std::size_t index = 0; index < header.size() && index < fields.size(); ++index) {
    VEXA_TRY(define_property(js, object, header[index], js.string(fields[index])));
  }
  return v8::Local<v8::Value>(object);
}

base::Result<v8::Local<v8::Value>> CsvParser::next(JsLock& js, const Arguments&) {
  // The data is in memory, so the record is read now; the promise still settles from the loop.
  auto record = m_reader->read();
  if (!record) {
    return fs::rejected_later(js, [message = record.error().message()](JsLock& js) -> v8::Local<v8::Value> {
      return v8::Exception::Error(js.string(message));
    });
  }
  // The reader is captured along with the record because its header is needed when the job runs.
  return fs::resolved_later(js, [record = std::move(*record), reader = m_reader](JsLock& js) -> v8::Local<v8::Value> {
    // An empty record marks the end of the data, giving done true and an empty array as value.
    v8::Local<v8::Value> value = v8::Array::New(js.isolate, 0);
    if (record) {
      auto made = record_value(js, reader->header(), *record);
      if (!made) return v8::Undefined(js.isolate);
      value = *made;
    }
    v8::Local<v8::Object> result = v8::Object::New(js.isolate);
    if (!define_property(js, result, "done", v8::Boolean::New(js.isolate, !record)) ||
        !define_property(js, result, "value", value)) {
      return v8::Undefined(js.isolate);
    }
    return result;
  });
}

}  // namespace vexa::js::modules::csv
