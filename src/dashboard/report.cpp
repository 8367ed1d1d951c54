/*
 * Collects a run's events as JSON lines and embeds them in an HTML page. Events enter through add,
 * which either replaces a kept line or appends to the list; report_data joins them, and
 * report_html compresses, encodes and inserts the result. Readers share the lock, while add takes
 * it exclusively.
 */
#include "dashboard/report.h"

#include <zlib.h>

#include <mutex>
#include <span>

#include "base/base64.h"

namespace vexa::dashboard {

std::string event_envelope(std::string_view name, std::string_view data) {
  // Both parts go in unescaped, so the name must need no JSON escaping and the data must be valid
  // JSON without line breaks.
  std::string envelope = R"({"event":")";
  envelope.append(name).append(R"(","data":)").append(data).append("}");
  return envelope;
}

void Reporter::add(std::string_view name, std::string_view data) {
  // Built before locking, to keep the exclusive section short.
  std::string envelope = event_envelope(name, data);
  std::unique_lock lock(m_mutex);
  if (name == "config") {
    m_config = std::move(envelope);
  } else if (name == "cumulative") {
    m_cumulative = std::move(envelope);
  } else if (name == "threshold") {
    m_threshold = std::move(envelope);
  } else {
    if (name == "snapshot") ++m_snapshots;
    m_lines.push_back(std::move(envelope));
  }
}

std::size_t Reporter::snapshot_count() const {
  std::shared_lock lock(m_mutex);
  return m_snapshots;
}

std::string Reporter::report_data() const {
  std::shared_lock lock(m_mutex);
  std::string data;
  const auto append_line = [&data](const std::string& line) {
    // An event kind that has not arrived yet leaves no blank line.
    if (line.empty()) return;
    data += line;
    data.push_back('\n');
  };
  append_line(m_config);
  for (const auto& line : m_lines) append_line(line);
  append_line(m_cumulative);
  append_line(m_threshold);
  return data;
}

base::Result<std::string> Reporter::report_html(std::string_view page) const {
  const auto tag = page.find(k_report_data_tag);
  if (tag == std::string_view::npos) return base::fail("the report page has no data tag");
  auto compressed = gzip_text(report_data());
  if (!compressed) return base::fail(compressed.error());
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(compressed->data()), compressed->size());
  const std::string encoded = base::encode_base64(bytes);
  // Base64 text contains no "<", so the data cannot end the script element early.
  const auto insert_at = tag + k_report_data_tag.size();
  std::string html;
  html.reserve(page.size() + encoded.size());
  html.append(page.substr(0, insert_at)).append(encoded).append(page.substr(insert_at));
  return html;
}

base::Result<std::string> gzip_text(std::string_view text) {
  z_stream stream{};
  // 16 + 15 window bits: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::fail("could not start gzip compression");
  }
  // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream.
  std::string compressed(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  // zlib's input pointer is not const by default, but deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return base::fail("gzip compression failed");
  return compressed;
}

}  // namespace vexa::dashboard
