/*
 * Turns series into a snappy-compressed protobuf message and posts it with one call to the HTTP
 * client. Data passes from the Prom structs into a WriteRequest, then into serialized bytes,
 * compressed bytes and the request body. The body is signed after that when credentials are set,
 * because the signature covers the compressed bytes. The first stage that fails ends the send, and
 * the failure's kind tells which one it was.
 */
#include "output/prometheus/remote_write_client.h"

#include <snappy.h>

#include <limits>

#include "base/message_format.h"
#include "remote_write.pb.h"

namespace vexa::output {

namespace {

// Gaps between buckets cost only an offset: spans {2, 3} and {1, 2} cover buckets 2 to 4, skip 5,
// then cover 6 and 7. Each offset is relative to the span before it, so the order must be kept.
void fill_spans(const std::vector<PromBucketSpan>& spans,
                google::protobuf::RepeatedPtrField<prometheus_rw::BucketSpan>* out) {
  for (const PromBucketSpan& span : spans) {
    prometheus_rw::BucketSpan* added = out->Add();
    added->set_offset(span.offset);
    added->set_length(span.length);
  }
}

}  // namespace

base::Result<std::string> encode_write_request(const std::vector<PromSeries>& series) {
  prometheus_rw::WriteRequest request;
  request.mutable_timeseries()->Reserve(static_cast<int>(series.size()));
  for (const PromSeries& one : series) {
    prometheus_rw::TimeSeries* added = request.add_timeseries();
    // Labels go out in the order given; nothing sorts them here, so the caller must have them in
    // name order already.
    for (const PromLabel& label : one.labels) {
      prometheus_rw::Label* out = added->add_labels();
      out->set_name(label.name);
      out->set_value(label.value);
    }
    for (const PromSample& sample : one.samples) {
      prometheus_rw::Sample* out = added->add_samples();
      out->set_value(sample.value);
      out->set_timestamp(sample.timestamp_ms);
    }
    if (one.histogram) {
      const PromNativeHistogram& histogram = *one.histogram;
      prometheus_rw::Histogram* out = added->add_histograms();
      // Counts are sent as whole numbers, which is what the integer deltas below belong to. Bucket
      // counts 3, 5, 4 arrive as deltas 3, 2, -1 and are copied unchanged.
      out->set_count_int(histogram.count);
      out->set_sum(histogram.sum);
      out->set_schema(histogram.schema);
      out->set_zero_threshold(histogram.zero_threshold);
      out->set_zero_count_int(histogram.zero_count);
      fill_spans(histogram.negative_spans, out->mutable_negative_spans());
      for (std::int64_t delta : histogram.negative_deltas) out->add_negative_deltas(delta);
      fill_spans(histogram.positive_spans, out->mutable_positive_spans());
      for (std::int64_t delta : histogram.positive_deltas) out->add_positive_deltas(delta);
      out->set_timestamp(one.histogram_timestamp_ms);
    }
  }
  std::string message;
  if (!request.SerializeToString(&message)) {
    return base::fail("encoding series as protobuf write request failed: the message could not be serialized");
  }
  // Snappy's block format holds the uncompressed length in 32 bits, so the check is on the message
  // before compression; exactly 4294967295 bytes still pass.
  constexpr std::uint64_t k_limit = std::numeric_limits<std::uint32_t>::max();
  if (message.size() > k_limit) {
    return base::fail(
        base::format_message("the protobuf message is too large to be handled by Snappy encoder; size: %d, limit: %d",
                             message.size(), k_limit));
  }
  std::string compressed;
  snappy::Compress(message.data(), message.size(), &compressed);
  return compressed;
}

std::optional<RemoteWriteFailure> RemoteWriteClient::store(const std::vector<PromSeries>& series) {
  auto body = encode_write_request(series);
  if (!body) return RemoteWriteFailure{"encoding", body.error()};
  http::BlockingRequest request;
  request.method = "POST";
  request.url = m_settings.url;
  request.headers = m_settings.headers;
  request.headers.emplace_back("User-Agent", "vexa-prometheus-rw-output");
  request.headers.emplace_back("Content-Encoding", "snappy");
  request.headers.emplace_back("Content-Type", "application/x-protobuf");
  request.headers.emplace_back("X-Prometheus-Remote-Write-Version", "0.1.0");
  request.body = std::move(*body);
  // Signing reads the method, URL and body from the request itself, so they must be final by now;
  // changing the body afterwards would invalidate the signature.
  if (m_settings.sigv4) {
    auto signature =
        sigv4_headers(*m_settings.sigv4, request.method, request.url, request.body, std::chrono::system_clock::now());
    if (!signature)
      return RemoteWriteFailure{"signing", base::Error::wrap(signature.error(), "create new HTTP request failed")};
    request.headers.insert(request.headers.end(), signature->begin(), signature->end());
  }
  request.timeout = m_settings.timeout;
  request.verify_tls = m_settings.verify_tls;
  request.client_certificate_pem = m_settings.client_certificate_pem;
  request.client_key_pem = m_settings.client_key_pem;
  // The reply's body is used only for an error text, of which at most 200 bytes are kept, so 65536
  // bytes are enough.
  request.max_body_bytes = std::size_t{64} << 10;
  auto response = m_client.exchange(request);
  if (!response) {
    return RemoteWriteFailure{"connection", base::Error::wrap(response.error(), "HTTP POST request failed")};
  }
  // A 3xx status that gets this far is a failure too. The status becomes part of the kind, so 500
  // and 503 are grouped apart.
  if (response->status < 200 || response->status > 299) {
    std::string message =
        base::format_message("got status code: %d instead expected a 2xx successful status code", response->status);
    if (!response->body.empty()) message += ": " + response->body.substr(0, 200);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return RemoteWriteFailure{base::format_message("HTTP %d", response->status), base::Error(std::move(message))};
  }
  return std::nullopt;
}

}  // namespace vexa::output
