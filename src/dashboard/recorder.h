#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "output/byte_sink.h"
#include "output/params.h"

namespace vexa::dashboard {

// Writes every event but "config" to a file as JSON lines; a name ending in ".gz" is compressed.
class Recorder {
 public:
  Recorder(const output::Params& params, std::string file_name) : m_params(params), m_file_name(std::move(file_name)) {}

  // Creates (empties) the file.
  base::Status start();
  // A failed write is logged and the event skipped.
  void add(std::string_view name, std::string_view data);
  base::Status stop();

 private:
  const output::Params& m_params;
  std::string m_file_name;
  std::mutex m_mutex;
  std::unique_ptr<output::ByteSink> m_sink;
};

}  // namespace vexa::dashboard
