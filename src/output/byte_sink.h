#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "output/params.h"

namespace vexa::output {

// Where an output's bytes go: a file, a gzip stream in front of one, or a standard stream.
// Not thread-safe: its output serialises use.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual base::Status write(std::string_view data) = 0;
  // Hands everything written so far on to the destination (a gzip stream keeps what its
  // compressor holds until it is closed).
  virtual base::Status flush() = 0;
  // Flushes and finishes; no writes may follow.
  virtual base::Status close() = 0;
};

// Whether a file name means standard output: empty or "-".
bool is_standard_output_name(std::string_view file_name);

// Creates (or empties) the file through the file system layer; a name ending in ".gz" is written
// as a gzip stream. Relative names are taken below the working directory.
base::Result<std::unique_ptr<ByteSink>> open_file_sink(const Params& params, std::string_view file_name);
// Standard output with a 4096-byte buffer.
base::Result<std::unique_ptr<ByteSink>> open_standard_output_sink(const Params& params);
// Standard output for "-" or an empty name, else the file.
base::Result<std::unique_ptr<ByteSink>> open_output_sink(const Params& params, std::string_view file_name);

}  // namespace vexa::output
