/*
 * Opens the destination an output writes to and gathers small writes into larger ones on the way.
 * A name is first sorted into standard output or file; a file is resolved, emptied and then
 * wrapped in a buffering sink, with a gzip sink in front when the name asks for it. Both buffering
 * sinks hand on their bytes once a threshold is reached or on flush and close. Neither does so on
 * destruction, so a sink must be closed, or at least flushed, before it is dropped.
 */
#include "output/byte_sink.h"

#include <stdexcept>

#include "output/gzip_sink.h"

namespace vexa::output {

namespace {

// The file layer has no open handle, so writes are gathered and appended in large pieces.
constexpr std::size_t k_file_append_size = 64 * 1024;
// A threshold, not a limit: the buffer is handed on once it holds this much, and a single larger
// write goes out whole.
constexpr std::size_t k_stream_buffer_size = 4096;

class FileAppendSink final : public ByteSink {
 public:
  FileAppendSink(std::shared_ptr<base::FileSystem> file_system, std::string path)
      : m_file_system(std::move(file_system)), m_path(std::move(path)) {
    m_buffer.reserve(k_file_append_size);
  }

  base::Status write(std::string_view data) override {
    // A large piece goes straight to the file instead of through one more copy.
    if (m_buffer.empty() && data.size() >= k_file_append_size) return m_file_system->append_file(m_path, data);
    // Bytes already waiting must reach the file first, so even a large piece joins them: with 10
    // bytes waiting, a 70000-byte piece leads to one append of 70010.
    m_buffer.append(data);
    if (m_buffer.size() >= k_file_append_size) return flush();
    return {};
  }

  base::Status flush() override {
    // Nothing waiting means the file layer is not called, so repeated flushes, or a close after a
    // flush, cost nothing.
    if (m_buffer.empty()) return {};
    auto appended = m_file_system->append_file(m_path, m_buffer);
    // A failed append keeps nothing back: retrying the same bytes later could duplicate a part
    // that did reach the file.
    m_buffer.clear();
    return appended;
  }

  // No handle is held between appends, so writing out the rest is all that closing needs.
  base::Status close() override { return flush(); }

 private:
  std::shared_ptr<base::FileSystem> m_file_system;
  std::string m_path;
  std::string m_buffer;
};

class WriterSink final : public ByteSink {
 public:
  explicit WriterSink(std::shared_ptr<TextWriter> writer) : m_writer(std::move(writer)) {
    m_buffer.reserve(k_stream_buffer_size);
  }

  base::Status write(std::string_view data) override {
    m_buffer.append(data);
    if (m_buffer.size() >= k_stream_buffer_size) return flush();
    return {};
  }

  base::Status flush() override {
    if (m_buffer.empty()) return {};
    auto written = m_writer->write(m_buffer);
    // Cleared whether or not the write succeeded, so a failed piece is reported once and not sent
    // again.
    m_buffer.clear();
    return written;
  }

  base::Status close() override { return flush(); }

 private:
  std::shared_ptr<TextWriter> m_writer;
  std::string m_buffer;
};

}  // namespace

bool is_standard_output_name(std::string_view file_name) { return file_name.empty() || file_name == "-"; }

base::Result<std::unique_ptr<ByteSink>> open_file_sink(const Params& params, std::string_view file_name) {
  // A missing file system is a programming error and throws; problems with the path or the file
  // come back as error results.
  if (params.file_system == nullptr) throw std::logic_error("output parameters without a file system");
  auto path = resolve_output_path(params, file_name);
  if (!path) return std::unexpected(path.error());
  // Writing an empty text creates the file or drops its old content. The sink only ever appends,
  // so without this step new output would follow that of an earlier run. It also reports a file
  // that cannot be created at opening time.
  if (auto created = params.file_system->write_file(*path, ""); !created) return std::unexpected(created.error());
  std::unique_ptr<ByteSink> sink = std::make_unique<FileAppendSink>(params.file_system, *path);
  // The gzip sink takes ownership of the file sink, so the caller holds and closes just the outer
  // one.
  if (file_name.ends_with(".gz")) return make_gzip_sink(std::move(sink));
  return sink;
}

base::Result<std::unique_ptr<ByteSink>> open_standard_output_sink(const Params& params) {
  // Unlike a missing file system, a missing standard output is an ordinary failure the caller can
  // report.
  if (params.standard_output == nullptr) return base::fail("no standard output to write to");
  return std::make_unique<WriterSink>(params.standard_output);
}

base::Result<std::unique_ptr<ByteSink>> open_output_sink(const Params& params, std::string_view file_name) {
  if (is_standard_output_name(file_name)) return open_standard_output_sink(params);
  return open_file_sink(params, file_name);
}

}  // namespace vexa::output
