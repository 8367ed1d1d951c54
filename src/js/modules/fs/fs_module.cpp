/*
 * Makes the script's `open` and carries its work from the VU's thread to a background one and
 * back. `open` checks the stage, the argument and the file system, then hands a resolved path to
 * open_file, which checks the file and gets its bytes through the shared cache. The outcome comes
 * back as a closure that builds the script value on the VU's loop, because V8 objects must not be
 * made without holding the isolate. Most problems reject the promise; the call itself fails only
 * when converting the argument throws or no promise can be made.
 */
#include "js/modules/fs/fs_module.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/background_work.h"
#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/modules/fs/script_file.h"
#include "js/modules/fs/settled_later.h"
#include "js/run/init_environment.h"
#include "loader/file_path.h"
#include "loader/url.h"

namespace vexa::js::modules {

namespace {

using fs::FileError;
using fs::FileErrorKind;

constexpr std::string_view k_file_prefix = "file://";

// How `open` fails: a file error with its kind, or a plain error.
struct OpenFailure {
  // When set, this decides the script value and `message` is not used.
  std::optional<FileError> file_error;
  std::string message;
};

// Holds the failure as plain C++ data, so it can be built on the background thread; the V8 error
// is made only when the closure runs with a JsLock.
PromiseSettlers::ValueMaker failure_value(OpenFailure failure) {
  return [failure = std::move(failure)](JsLock& js) -> v8::Local<v8::Value> {
    if (failure.file_error) return fs::file_error_value(js, *failure.file_error);
    return v8::Exception::Error(js.string(failure.message));
  };
}

OpenFailure file_failure(FileErrorKind kind, std::string message) {
  return OpenFailure{FileError{kind, std::move(message)}, {}};
}

// The absolute, cleaned path of a name given to `open`: a leading "file://" is dropped and a
// relative name is taken from the test's working directory.
base::Result<std::string> absolute_path(const InitEnvironment& environment, std::string_view name) {
  if (name.starts_with(k_file_prefix)) name.remove_prefix(k_file_prefix.size());
  auto directory = loader::parse_url(environment.working_directory_url);
  if (!directory) return base::fail(directory.error());
  auto directory_path = directory->unescaped_path();
  if (!directory_path) return base::fail(directory_path.error());
  return loader::abs(*directory_path, name);
}

// Runs on a background thread: checks the path and takes its bytes from the cache, reading the
// file on the first open of the run. The settlers settle the script's promise from the VU's loop.
void open_file(std::shared_ptr<base::FileSystem> file_system, std::shared_ptr<fs::FileCache> cache, std::string path,
               PromiseSettlers settlers) {
  // The check comes before the cache is asked, so it runs on every open, even for a path whose
  // bytes are already stored. It is also what tells a missing file and a directory apart from
  // other failures, which get a plain error without a kind.
  auto info = file_system->stat(path);
  if (!info) {
    if (info.error().is(base::ErrorKind::not_found)) {
      settlers.reject(failure_value(
          file_failure(FileErrorKind::not_found, base::format_message("no such file or directory %q", path))));
    } else {
      settlers.reject(failure_value(OpenFailure{
          {}, base::format_message("open() failed, unable to verify if %q exists; reason: %w", path, info.error())}));
    }
    return;
  }
  if (info->is_directory) {
    settlers.reject(failure_value(
        file_failure(FileErrorKind::invalid_resource,
                     base::format_message("cannot open %q: opening a directory is not supported", path))));
    return;
  }
  // The closure borrows `path` and `file_system`, which works because get_or_load calls it before
  // returning and does not keep it.
  auto data = cache->get_or_load(path, [&] { return file_system->read_shared_file(path); });
  if (!data) {
    settlers.reject(failure_value(
        OpenFailure{{}, base::format_message("failed to read the content of file %s: %w", path, data.error())}));
    return;
  }
  // `path` is moved only here, after the load and the messages that need it. Each open gets a new
  // reader, so two Files of one path share bytes but not a position.
  auto reader = std::make_shared<fs::FileReader>(std::move(path), std::move(*data));
  settlers.resolve([reader = std::move(reader)](JsLock& js) -> v8::Local<v8::Value> {
    // The bytes are shared by the whole run, so the object does not count them as its own.
    v8::Local<v8::Object> file;
    if (!wrap(js, std::make_shared<fs::ScriptFile>(reader), 0).ToLocal(&file)) return v8::Undefined(js.isolate);
    return file;
  });
}

// One VU's view of the module: it keeps that VU, to tell its stage, and a share of the run's
// cache.
class FsInstance final : public Instance {
 public:
  FsInstance(VU& vu, std::shared_ptr<fs::FileCache> cache) : m_vu(vu), m_cache(std::move(cache)) {}

  Exports exports(JsLock& js) override {
    v8::Local<v8::Object> seek_mode = v8::Object::New(js.isolate);
    // The numbers come from the C++ enum, so what scripts pass to `seek` converts back by a plain
    // cast there.
    for (const auto& [name, mode] :
         {std::pair{"Start", fs::SeekMode::start}, std::pair{"Current", fs::SeekMode::current},
          std::pair{"End", fs::SeekMode::end}}) {
      (void)define_read_only(js, seek_mode, name, v8::Integer::New(js.isolate, static_cast<int>(mode)));
    }
    ExportsBuilder builder(js);
    builder.function<&FsInstance::open>("open", this, {.length = 1}).value("SeekMode", seek_mode);
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }

 private:
  base::Result<v8::Local<v8::Value>> open(JsLock& js, const Arguments& arguments) {
    // The VU has a state only once it is past the init stage. This comes before the argument
    // checks, so a late call with a bad path is told ForbiddenError and not TypeError.
    if (m_vu.state() != nullptr) {
      return fs::rejected_later(
          js, failure_value(file_failure(FileErrorKind::forbidden,
                                         "open() failed; reason: opening a file is allowed only in the Init context")));
    }
    v8::Local<v8::Value> given = arguments.at(0);
    if (given->IsNullOrUndefined()) {
      return fs::rejected_later(
          js,
          failure_value(file_failure(FileErrorKind::type, "open() failed; reason: path cannot be null or undefined")));
    }
    v8::Local<v8::String> text;
    // Converting can run script code, such as an object's own toString. If that throws, its
    // exception is left pending and leaves `open` directly, not through a promise.
    if (!given->ToString(js.context).ToLocal(&text)) return base::fail(exception_pending());
    const std::string name = js.text(text);
    // "file://" alone names nothing either.
    if (name.empty() || name == k_file_prefix) {
      return fs::rejected_later(
          js, failure_value(file_failure(FileErrorKind::type, "open() failed; reason: path cannot be empty")));
    }
    const InitEnvironment* environment = m_vu.init_environment();
    std::shared_ptr<base::FileSystem> file_system;
    // A missing environment, a missing map and a map without "file" all leave `file_system` null
    // and end in the one rejection below. Past that check `environment` is known not to be null.
    if (environment != nullptr && environment->file_systems != nullptr) {
      if (auto found = environment->file_systems->find("file"); found != environment->file_systems->end()) {
        file_system = found->second;
      }
    }
    if (!file_system) {
      return fs::rejected_later(
          js, failure_value(OpenFailure{{}, "open() failed; reason: unable to access the file system"}));
    }
    // The environment is read here, on the VU's thread, so the background task needs only the
    // finished path.
    auto path = absolute_path(*environment, name);
    if (!path) {
      return fs::rejected_later(
          js, failure_value(OpenFailure{{}, base::format_message("open() failed; reason: %w", path.error())}));
    }
    PromiseSettlers settlers;
    auto promise = fs::settled_later(js, settlers);
    if (!promise) return promise;
    // The task owns all it uses, including its own share of the cache, and does not touch this
    // instance. The lambda is mutable so that open_file can take the captured values by move.
    base::run_in_background([file_system = std::move(file_system), cache = m_cache, path = std::move(*path),
                             settlers = std::move(settlers)]() mutable {
      open_file(std::move(file_system), std::move(cache), std::move(path), std::move(settlers));
    });
    return promise;
  }

  VU& m_vu;
  std::shared_ptr<fs::FileCache> m_cache;
};

}  // namespace

std::unique_ptr<Instance> FsModule::new_module_instance(JsLock&, VU& vu) {
  return std::make_unique<FsInstance>(vu, m_cache);
}

// The result shares ownership, so the reader stays usable even if the script's File is collected.
std::shared_ptr<fs::FileReader> file_reader_of(JsLock& js, v8::Local<v8::Value> value) {
  fs::ScriptFile* file = unwrap<fs::ScriptFile>(js, value);
  return file == nullptr ? nullptr : file->reader();
}

}  // namespace vexa::js::modules
