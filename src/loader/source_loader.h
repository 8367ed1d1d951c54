#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "loader/file_system_table.h"
#include "loader/remote_fetch.h"
#include "loader/url.h"

namespace vexa::loader {

// One loaded source.
struct SourceData {
  // The bytes as read.
  std::string data;
  // A file URL with an absolute path, an https URL, or "file:///-" for standard input.
  Url url;
  // The working directory to use for this source; set only for standard input.
  std::optional<Url> pwd;
};

// Reads all of standard input.
using StdinReader = std::function<base::Result<std::string>()>;

// Where a script read from standard input is kept in the file system's in-memory layer.
inline constexpr std::string_view k_stdin_path = "/-";
inline constexpr std::string_view k_stdin_url = "file:///-";

// The message for a file that is not on the local disk.
std::string local_file_not_found_message(std::string_view specifier);

// Where a URL's source sits in the file system of its scheme: file:///a/b.js is "/a/b.js",
// https://H/x/y.js?v=2 is "/H/x/y.js?v=2". Fails on a malformed percent escape.
base::Result<std::string> file_system_path(const Url& url);

// Reads the bytes behind a resolved URL. An https module missing from the "https" file system is
// fetched and stored there, so every later load of it is served from memory.
base::Result<SourceData> load(base::Logger& logger, const FileSystemTable& file_systems, const Url& url,
                              std::string_view original_specifier, const FetchOptions& fetch_options = {});

// Reads the main script named on the command line: "-" for standard input, a path relative to
// the working directory `pwd`, or a file or https URL.
base::Result<SourceData> read_source(base::Logger& logger, std::string_view src, std::string_view pwd,
                                     const FileSystemTable& file_systems, const StdinReader& stdin_reader,
                                     const FetchOptions& fetch_options = {});

}  // namespace vexa::loader
