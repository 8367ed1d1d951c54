/*
 * Exposes CSV reading to scripts in two ways: parse loads a whole file into a shared array and
 * answers with a promise, while Parser returns an object that reads record by record. Both take a
 * file object and optional settings, and build a CsvReader from them. For parse, a name derived
 * from the path and the options identifies the array in a store shared by the module's instances.
 * Problems with the arguments are returned at once, whereas failures while filling the array reach
 * the script through the promise.
 */
#include "js/modules/csv/csv_module.h"

#include <string>
#include <utility>

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/modules/crypto/hasher.h"
#include "js/modules/csv/csv_parser.h"
#include "js/modules/csv/csv_reader.h"
#include "js/modules/csv/parser_options.h"
#include "js/modules/data/data_module.h"
#include "js/modules/fs/fs_module.h"
#include "js/modules/fs/settled_later.h"

namespace vexa::js::modules {

namespace {

base::Error not_a_file(v8::Local<v8::Value> value) {
  return base::Error(
      base::format_message("first argument expected to be a fs.File instance, got %T instead", js_type_name(value)));
}

// "csv.parse." and the SHA-256 of the path and options as JSON, so the same file read the same
// way names the same shared array in every VU.
base::Result<std::string> shared_array_name(const std::string& path, const csv::ParserOptions& options) {
  std::string json;
  try {
    // The ordered JSON type keeps keys in insertion order, so equal inputs serialise to the same
    // text and therefore hash alike. dump() throws on strings that are not valid UTF-8, which the
    // catch turns into an error.
    json = base::OrderedJson{{"path", path}, {"options", options.to_json()}}.dump();
  } catch (const nlohmann::json::exception& error) {
    return base::fail(error.what());
  }
  auto hasher = crypto::Hasher::for_hash("sha256");
  if (!hasher) return base::fail(hasher.error());
  VEXA_TRY((*hasher)->add({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
  auto digest = (*hasher)->result();
  if (!digest) return base::fail(digest.error());
  constexpr char k_hex_digits[] = "0123456789abcdef";
  std::string name = "csv.parse.";
  // The 32 digest bytes become 64 hex digits, so the complete name has 74 characters.
  for (std::uint8_t byte : *digest) {
    name.push_back(k_hex_digits[byte >> 4]);
    name.push_back(k_hex_digits[byte & 0x0f]);
  }
  return name;
}

// A promise already rejected with an Error of the message, or undefined when none can be made.
v8::Local<v8::Value> rejected_promise(JsLock& js, std::string_view message) {
  v8::Local<v8::Promise::Resolver> resolver;
  // The rejection itself can fail too; FromMaybe(false) counts an empty result as failure, so an
  // unrejected promise is never handed out.
  if (!v8::Promise::Resolver::New(js.context).ToLocal(&resolver) ||
      !resolver->Reject(js.context, v8::Exception::Error(js.string(message))).FromMaybe(false)) {
    return v8::Undefined(js.isolate);
  }
  return resolver->GetPromise();
}

class CsvInstance final : public Instance {
 public:
  // The store is held by shared_ptr together with the module, so arrays stored through one
  // instance are visible to the others.
  CsvInstance(VU& vu, std::shared_ptr<SharedArrayStore> store) : m_vu(vu), m_store(std::move(store)) {}

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    // The functions are bound to this instance by raw pointer, so it has to outlive any script
    // call to them.
    builder.function<&CsvInstance::parse>("parse", this, {.length = 2})
        .function<&CsvInstance::construct_parser>("Parser", this, {.length = 2, .construct = Construct::allow});
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }

 private:
  base::Result<v8::Local<v8::Value>> parse(JsLock& js, const Arguments& arguments) {
    auto file = file_reader_of(js, arguments.at(0));
    if (!file) return base::fail(not_a_file(arguments.at(0)));
    csv::ParserOptions options;
    // Null and undefined both mean default options here.
    if (!arguments.at(1)->IsNullOrUndefined()) {
      auto read = csv::read_parser_options(js, arguments.at(1));
      if (!read) {
        // An exception already pending in the engine is passed on unwrapped, so the script sees
        // its own error; only plain errors get the explanatory prefix.
        if (is_exception_pending(read.error())) return base::fail(std::move(read).error());
        return base::fail(
            base::format_message("failed to interpret the provided Parser options; reason: %w", read.error()));
      }
      options = *read;
    }
    // Created before the promise, so a reader that cannot be built fails the call itself. The file
    // is passed without a move because its path is still needed for the name below.
    auto reader = csv::CsvReader::create(file, options);
    if (!reader) return base::fail(base::format_message("failed to create a new parser; reason: %w", reader.error()));
    auto name = shared_array_name(file->path(), options);
    if (!name) return base::fail(base::format_message("failed to derive shared array name; reason: %w", name.error()));
    // The first VU fills the array from the reader; every later one finds it stored and reads nothing
    // more. A failure becomes a rejected promise that the script's promise takes on.
    return fs::resolved_later(
        js,
        [store = m_store, name = std::move(*name), reader = std::move(*reader)](JsLock& js) -> v8::Local<v8::Value> {
          // The callback refers to the captured reader, so it must not be kept beyond this call.
          auto array = new_shared_array_from(js, *store, name, [&reader] { return reader->read_json(); });
          if (array) return *array;
          // With an exception already pending, the undefined result is only a placeholder; making
          // a rejected promise as well would report the failure twice.
          if (is_exception_pending(array.error())) return v8::Undefined(js.isolate);
          return rejected_promise(js, array.error().message());
        });
  }

  base::Result<v8::Local<v8::Value>> construct_parser(JsLock& js, const Arguments& arguments) {
    // A VU that has state is past the init phase, so the constructor refuses before looking at its
    // arguments.
    if (m_vu.state() != nullptr) {
      return base::fail(InitContextError("csv Parser constructor must be called in the init context"));
    }
    if (arguments.at(0)->IsNullOrUndefined()) {
      return base::fail("csv Parser constructor takes at least one non-nil source argument");
    }
    auto file = file_reader_of(js, arguments.at(0));
    if (!file) return base::fail(not_a_file(arguments.at(0)));
    csv::ParserOptions options;
    // Undefined counts as no options, but null goes on to read_parser_options, unlike in parse.
    if (arguments.count() == 2 && !arguments.at(1)->IsUndefined()) {
      auto read = csv::read_parser_options(js, arguments.at(1));
      if (!read) {
        if (is_exception_pending(read.error())) return base::fail(std::move(read).error());
        return base::fail(
            base::format_message("encountered an error while interpreting Parser options; reason: %w", read.error()));
      }
      options = *read;
    }
    auto reader = csv::CsvReader::create(std::move(file), options);
    if (!reader) return base::fail(base::format_message("failed to create a new parser; reason: %w", reader.error()));
    v8::Local<v8::Object> parser;
    // The script object shares ownership of the CsvParser. An empty handle means that creating it
    // left an exception pending.
    if (!wrap(js, std::make_shared<csv::CsvParser>(std::move(*reader)), 0).ToLocal(&parser)) {
      return base::fail(exception_pending());
    }
    // An object returned from a constructor replaces `this`.
    return v8::Local<v8::Value>(parser);
  }

  VU& m_vu;
  std::shared_ptr<SharedArrayStore> m_store;
};

}  // namespace

std::unique_ptr<Instance> CsvModule::new_module_instance(JsLock&, VU& vu) {
  // Passes on the module's one store; a new store per instance would make each VU parse the file
  // again.
  return std::make_unique<CsvInstance>(vu, m_store);
}

}  // namespace vexa::js::modules
