#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/options.h"
#include "loader/file_system_table.h"
#include "loader/url.h"

namespace vexa::cli {

inline constexpr std::string_view k_archive_metadata_entry = "metadata.json";
inline constexpr std::string_view k_archive_data_entry = "data";

// A self-contained test: the main script, the options, and every file its first initialisation
// read, captured so the test runs identically elsewhere.
struct Archive {
  std::string type = "js";
  config::Options options;
  // The main script's location: a URL text, or an anonymised path in archives of old writers.
  std::string filename;
  loader::Url filename_url;
  std::string data;
  std::string pwd;
  loader::Url pwd_url;
  loader::FileSystemTable file_systems;
  std::map<std::string, std::string> env;
  std::string compatibility_mode;
  std::string vexa_version;
  std::string operating_system = "linux";
  // Extension name to version constraint; not written when empty.
  std::map<std::string, std::string> dependencies;
};

// The version written into archives.
inline constexpr std::string_view k_archive_writer_version = "2.0.0-rc1";

// Whether the bytes read as a tar stream whose first entry header is readable.
bool looks_like_archive(std::string_view bytes);

// Reads an uncompressed tar archive. The "file" file system is in memory behind a layer that
// anonymises every path asked for, so a script finds its files under the names they were stored as.
base::Result<Archive> read_archive(std::string_view bytes);

// The tar stream of an archive; `written_at` stamps the metadata, the main script and directories.
base::Result<std::string> write_archive(const Archive& archive, std::chrono::system_clock::time_point written_at);

}  // namespace vexa::cli
