/*
 * Converts between an Archive in memory and the bytes of a tar stream, using libarchive. Writing
 * stores the metadata as JSON, the main script under the data entry, and then the directories and
 * files of the file and https file systems below a prefix named after the scheme. The main
 * script's own path becomes a hard link to the data entry, so its content is stored once. Reading
 * skips that link, collects the entries in whatever order they come, and puts the main script back
 * at its path once the metadata has told where that is.
 */
#include "cli/archive_format.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/json.h"
#include "base/memory_file_system.h"
#include "base/message_format.h"
#include "cli/archive_path.h"
#include "loader/cache_on_read_fs.h"
#include "loader/change_path_fs.h"
#include "loader/source_loader.h"
#include "loader/specifier.h"
#include "loader/walk.h"

namespace vexa::cli {

namespace {

using ReadHandle = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriteHandle = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using EntryHandle = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

base::Error archive_error(struct archive* handle, std::string_view doing) {
  const char* text = archive_error_string(handle);
  return base::Error(base::format_message("%s: %s", doing, text != nullptr ? text : "unknown tar error"));
}

// The reader works directly on the given bytes, which must therefore outlive the handle. An empty
// handle means the bytes could not be opened.
ReadHandle open_reader(std::string_view bytes) {
  ReadHandle reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_none(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) reader.reset();
  return reader;
}

// The URL of an archive's path or URL text, taken relative to the root directory.
base::Result<loader::Url> url_from_root(const std::string& text) {
  static const loader::Url root{.scheme = "file", .has_authority = true, .path = "/"};
  return loader::resolve(root, text);
}

// Fields that are missing or null leave their target as it was, and a value of the wrong kind is
// an error. Unknown top-level keys are ignored, whereas the options are read with unknown keys
// refused.
base::Status read_metadata(Archive& archive, std::string_view text) {
  auto json = base::parse_json(text);
  if (!json) return base::fail(json.error());
  if (!json->is_object()) return base::fail("metadata.json is not a JSON object");
  auto text_field = [&](const char* key, std::string& target) -> base::Status {
    auto found = json->find(key);
    if (found == json->end() || found->is_null()) return {};
    if (!found->is_string()) return base::fail(base::format_message("metadata.json: %q is not a text", key));
    target = found->get<std::string>();
    return {};
  };
  auto map_field = [&](const char* key, std::map<std::string, std::string>& target) -> base::Status {
    auto found = json->find(key);
    if (found == json->end() || found->is_null()) return {};
    if (!found->is_object()) return base::fail(base::format_message("metadata.json: %q is not an object", key));
    for (const auto& [name, value] : found->items()) {
      if (!value.is_string()) return base::fail(base::format_message("metadata.json: %q.%s is not a text", key, name));
      target[name] = value.get<std::string>();
    }
    return {};
  };
  // The list is built before the loop starts, so all eight fields are read even if an early one
  // fails, and the first failure in list order is reported. The archive may then be partly filled.
  for (auto status : {text_field("type", archive.type), text_field("filename", archive.filename),
                      text_field("pwd", archive.pwd), text_field("compatibilityMode", archive.compatibility_mode),
                      text_field("vexaversion", archive.vexa_version), text_field("os", archive.operating_system),
                      map_field("env", archive.env), map_field("dependencies", archive.dependencies)}) {
    if (!status) return status;
  }
  if (auto options = json->find("options"); options != json->end() && !options->is_null()) {
    if (!options->is_object()) return base::fail("metadata.json: \"options\" is not an object");
    if (auto read = config::read_options_json(archive.options, *options, config::UnknownKeys::refuse); !read) {
      return base::fail(base::Error::wrap(read.error(), "metadata.json: options"));
    }
  }
  // Old writers stored local paths as they were.
  if (!json->contains("vexaversion")) {
    archive.filename = normalize_and_anonymize_path(archive.filename);
    archive.pwd = normalize_and_anonymize_path(archive.pwd);
  }
  return {};
}

// Which file system an entry's name belongs to, and the path within it.
base::Result<std::pair<std::string, std::string>> entry_location(const std::string& name) {
  // The name must hold a slash: without one, substr at npos would throw. The caller skips such
  // names beforehand.
  const auto slash = name.find('/');
  const std::string prefix = name.substr(0, slash);
  std::string rest = name.substr(slash);
  if (prefix == loader::k_file_scheme || prefix == loader::k_https_scheme) return std::pair{prefix, rest};
  if (prefix == "files" || prefix == "scripts") {
    // Under these two prefixes a leading underscore marks a local file: files/_/home/a.js gives
    // /home/a.js in the file system for files, while scripts/example.com/a.js gives
    // /example.com/a.js in the https one.
    if (rest.starts_with("/_")) return std::pair{std::string(loader::k_file_scheme), rest.substr(2)};
    return std::pair{std::string(loader::k_https_scheme), rest};
  }
  return base::fail(base::format_message("unknown file prefix `%s` for file `%s`", prefix, name));
}

// A tar entry header; the caller fills in the type, size or link.
EntryHandle new_entry(const std::string& name, int mode, std::chrono::system_clock::time_point time) {
  EntryHandle entry(archive_entry_new(), &archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  // Tar times are set as whole seconds plus the remainder, so 1.5s after the epoch becomes 1 and
  // 500000000.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch() - seconds);
  archive_entry_set_mtime(entry.get(), seconds.count(), static_cast<long>(nanoseconds.count()));
  archive_entry_set_atime(entry.get(), seconds.count(), static_cast<long>(nanoseconds.count()));
  archive_entry_set_ctime(entry.get(), seconds.count(), static_cast<long>(nanoseconds.count()));
  return entry;
}

base::Status write_entry(struct archive* writer, struct archive_entry* entry, std::string_view content) {
  if (archive_write_header(writer, entry) != ARCHIVE_OK) {
    return base::fail(archive_error(writer, base::format_message("writing %s", archive_entry_pathname(entry))));
  }
  // Directories and hard links pass empty content and end with their header. For the others a
  // short write counts as a failure, because the size in the header has already been promised.
  if (!content.empty() &&
      archive_write_data(writer, content.data(), content.size()) != static_cast<la_ssize_t>(content.size())) {
    return base::fail(archive_error(writer, base::format_message("writing %s", archive_entry_pathname(entry))));
  }
  return {};
}

base::Status write_regular_file(struct archive* writer, const std::string& name, std::string_view content,
                                std::chrono::system_clock::time_point time) {
  EntryHandle entry = new_entry(name, 0644, time);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
  return write_entry(writer, entry.get(), content);
}

// Write callback of libarchive: target is the output string given to archive_write_open, and
// returning the full length reports that the whole block was taken.
la_ssize_t append_to_string(struct archive*, void* target, const void* buffer, size_t length) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// What archives store of a URL: file URLs with their path anonymised.
loader::Url anonymised(loader::Url url) {
  // The path is unescaped first so that the anonymising sees plain characters, then escaped again
  // for the URL. If unescaping fails, the raw path is used in its place.
  if (url.scheme == loader::k_file_scheme)
    url.path = loader::escape_path(normalize_and_anonymize_path(url.unescaped_path().value_or(url.path)));
  return url;
}

std::string url_text(const loader::Url& url) {
  std::string text = url.to_string();
  // A URL without a scheme loses its leading slashes, so //example.com/a.js is stored as
  // example.com/a.js.
  if (url.scheme.empty() && text.starts_with("//")) text.erase(0, 2);
  return text;
}

// The files of one file system, walked in sorted order; only what a remembering layer remembers.
struct WalkedFiles {
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, base::FileInfo>> files;
};

// The first error met during the walk ends it and is returned, so a partial listing is never
// handed on.
base::Result<WalkedFiles> walk_files(base::FileSystem& file_system) {
  WalkedFiles walked;
  auto visited = loader::walk(file_system, "/",
                              [&](const std::string& path, const base::FileInfo* info,
                                  const base::Error* error) -> base::Result<loader::WalkAction> {
                                if (error != nullptr) return base::fail(*error);
                                if (info->is_directory) {
                                  walked.directories.push_back(path);
                                } else {
                                  walked.files.emplace_back(path, *info);
                                }
                                return loader::WalkAction::proceed;
                              });
  if (!visited) return base::fail(visited.error());
  return walked;
}

}  // namespace

bool looks_like_archive(std::string_view bytes) {
  ReadHandle reader = open_reader(bytes);
  if (!reader) return false;
  struct archive_entry* entry = nullptr;
  // One readable header is enough, and the rest of the stream is not checked. End of archive, an
  // error or even a warning gives false.
  return archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK;
}

base::Result<Archive> read_archive(std::string_view bytes) {
  Archive archive;
  // Kept under its own pointer as well, because entries are written straight into it with paths
  // that are already anonymised. Users of the archive go through the wrapper, which anonymises the
  // path they ask for, so original local paths lead to the stored files.
  auto file_memory = std::make_shared<base::MemoryFileSystem>();
  archive.file_systems.emplace(loader::k_file_scheme,
                               std::make_shared<loader::ChangePathFs>(file_memory, [](std::string_view path) {
                                 return base::Result<std::string>(normalize_and_anonymize_path(path));
                               }));
  archive.file_systems.emplace(loader::k_https_scheme, std::make_shared<base::MemoryFileSystem>());

  ReadHandle reader = open_reader(bytes);
  if (!reader) return base::fail("could not open the archive as a tar stream");
  bool has_metadata = false;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // A warning still leaves a usable header, so reading goes on; other results apart from the end
    // of the archive stop it.
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
      return base::fail(archive_error(reader.get(), "reading the archive"));
    // Hard links (the main script's entry) and directories carry no content of their own.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t count = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (count < 0) return base::fail(archive_error(reader.get(), base::format_message("reading %s", name)));
      if (count == 0) break;
      content.append(buffer, static_cast<std::size_t>(count));
    }
    // Held aside for now: the path it belongs to comes from the metadata, which may stand later in
    // the stream.
    if (name == k_archive_data_entry) {
      archive.data = std::move(content);
      continue;
    }
    if (name == k_archive_metadata_entry) {
      if (auto read = read_metadata(archive, content); !read) {
        return base::fail(base::Error::wrap(read.error(), "invalid metadata.json"));
      }
      has_metadata = true;
      continue;
    }
    const std::string stored = normalize_and_anonymize_path(name);
    // Other names at the top level belong to no file system and are ignored. This also gives
    // entry_location the slash it relies on.
    if (stored.find('/') == std::string::npos) continue;
    auto location = entry_location(stored);
    if (!location) return base::fail(location.error());
    auto& [scheme, path] = *location;
    base::FileSystem& target = scheme == loader::k_file_scheme ? *file_memory : *archive.file_systems.at(scheme);
    if (auto written = target.write_file(path, content); !written) return base::fail(written.error());
  }
  if (!has_metadata) return base::fail("the archive has no metadata.json");

  // Resolved after the loop because the metadata entry may stand anywhere in the stream.
  auto pwd_url = url_from_root(archive.pwd);
  if (!pwd_url) return base::fail(base::Error::wrap(pwd_url.error(), "invalid pwd in metadata.json"));
  archive.pwd_url = *pwd_url;
  auto filename_url = url_from_root(archive.filename);
  if (!filename_url) return base::fail(base::Error::wrap(filename_url.error(), "invalid filename in metadata.json"));
  archive.filename_url = *filename_url;

  auto main_path = loader::file_system_path(archive.filename_url);
  if (!main_path) return base::fail(main_path.error());
  auto main_file_system = archive.file_systems.find(archive.filename_url.scheme);
  if (main_file_system == archive.file_systems.end()) {
    return base::fail(base::format_message("unsupported scheme of the main script %q", archive.filename));
  }
  // The loop skipped the hard link that stands for the main script, so its content is written here
  // from the data entry. Without this the file system would lack the script.
  if (auto written = main_file_system->second->write_file(*main_path, archive.data); !written) {
    return base::fail(written.error());
  }
  return archive;
}

base::Result<std::string> write_archive(const Archive& original, std::chrono::system_clock::time_point written_at) {
  // Both URLs are anonymised before anything is derived from them, so the metadata and the main
  // path compared further down agree with the anonymised entry names.
  const loader::Url filename_url = anonymised(original.filename_url);
  const loader::Url pwd_url = anonymised(original.pwd_url);

  base::OrderedJson metadata = base::OrderedJson::object();
  metadata["type"] = original.type;
  base::OrderedJson options = base::OrderedJson::object();
  config::write_options_json(original.options, options);
  metadata["options"] = std::move(options);
  metadata["filename"] = url_text(filename_url);
  metadata["pwd"] = url_text(pwd_url);
  // An empty map is left out; on reading, a missing key leaves the map empty again.
  if (!original.env.empty()) metadata["env"] = original.env;
  metadata["compatibilityMode"] = original.compatibility_mode;
  metadata["vexaversion"] = original.vexa_version;
  metadata["os"] = original.operating_system;
  if (!original.dependencies.empty()) metadata["dependencies"] = original.dependencies;

  // Declared before the writer so that it is destroyed after it: on an early return, freeing the
  // writer may still flush data through append_to_string into this string.
  std::string output;
  WriteHandle writer(archive_write_new(), &archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_none(writer.get());
  // A value of 1 keeps libarchive from padding the last block up to the full block size.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open(writer.get(), &output, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
    return base::fail(archive_error(writer.get(), "opening the archive"));
  }
  if (auto written = write_regular_file(writer.get(), std::string(k_archive_metadata_entry),
                                        base::dump_json(metadata, 2), written_at);
      !written) {
    return base::fail(written.error());
  }
  // The data entry has to precede the files, since a tar hard link refers to an entry that came
  // earlier in the stream.
  if (auto written = write_regular_file(writer.get(), std::string(k_archive_data_entry), original.data, written_at);
      !written) {
    return base::fail(written.error());
  }

  auto main_path = loader::file_system_path(filename_url);
  if (!main_path) return base::fail(main_path.error());
  bool main_written = false;
  // The fixed order of schemes makes the layout repeatable, with local files first. A file system
  // the archive does not have is passed over.
  for (std::string_view scheme : {loader::k_file_scheme, loader::k_https_scheme}) {
    auto found = original.file_systems.find(scheme);
    if (found == original.file_systems.end()) continue;
    base::FileSystem* file_system = found->second.get();
    // A remembering layer contributes only what it remembers.
    if (auto* layer = dynamic_cast<loader::CacheLayerGetter*>(file_system)) file_system = &layer->caching_fs();
    auto walked = walk_files(*file_system);
    if (!walked) return base::fail(walked.error());
    std::map<std::string, base::FileInfo> files;
    std::vector<std::string> directories;
    for (const auto& directory : walked->directories) directories.push_back(normalize_and_anonymize_path(directory));
    // Different directories can become the same path once anonymised. Sorting brings equal ones
    // together, as unique drops only neighbours, and each is then written once.
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    for (const auto& directory : directories) {
      EntryHandle entry = new_entry(base::clean_path(std::string(scheme) + "/" + directory), 0755, written_at);
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      if (auto written = write_entry(writer.get(), entry.get(), {}); !written) return base::fail(written.error());
    }
    // The map orders the files by their original path, so the entry order does not depend on how
    // the walk delivered them.
    for (const auto& [path, info] : walked->files) files.emplace(path, info);
    for (const auto& [path, info] : files) {
      const std::string stored = normalize_and_anonymize_path(path);
      // The scheme becomes the first path segment: /home/a.js under file is named file/home/a.js,
      // which entry_location splits again at the first slash.
      const std::string name = std::string(scheme) + stored;
      // Both sides are compared in anonymised form, and the scheme must match too, since the same
      // path can exist in both file systems.
      if (scheme == filename_url.scheme && stored == *main_path) {
        EntryHandle entry = new_entry(name, 0644, written_at);
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), std::string(k_archive_data_entry).c_str());
        // A link has no content of its own, so its size is 0 and nothing may follow the header.
        archive_entry_set_size(entry.get(), 0);
        if (auto written = write_entry(writer.get(), entry.get(), {}); !written) return base::fail(written.error());
        main_written = true;
        continue;
      }
      // Read by the original path, because the file system being walked knows the file by that
      // name and not by the anonymised one.
      auto content = file_system->read_file(path);
      if (!content) return base::fail(content.error());
      // Ordinary files keep their own modification time, unlike the metadata, data, directory and
      // link entries, which carry the time of writing.
      EntryHandle entry = new_entry(name, 0644, info.modified);
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content->size()));
      if (auto written = write_entry(writer.get(), entry.get(), *content); !written) return base::fail(written.error());
    }
  }
  // Still false when no walked file matched the main script's scheme and path. The bytes written
  // so far are then discarded with the output.
  if (!main_written) {
    return base::fail("archive creation failed because the main script wasn't present in the cached filesystem");
  }
  // Closing flushes what is buffered and adds the end of the archive, so it must happen before the
  // output is returned; leaving it to the handle's release would be too late and would hide a
  // failure.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return base::fail(archive_error(writer.get(), "closing the archive"));
  return output;
}

}  // namespace vexa::cli
