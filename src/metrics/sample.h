#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "metrics/tag_set.h"

namespace vexa::metrics {

class Metric;
class Sample;

// Wall-clock instant of a sample.
using SampleTime = std::chrono::system_clock::time_point;
// Per-sample data that is carried along but never part of a series' identity.
using Metadata = std::map<std::string, std::string, std::less<>>;
// Immutable once attached to a sample, so samples of one request can share it; null means absent.
using SharedMetadata = std::shared_ptr<const Metadata>;

// One metric restricted to one tag set. Tag sets are interned, so the pair is a cheap map key.
struct TimeSeries {
  Metric* metric = nullptr;
  TagSet tags;

  bool operator==(const TimeSeries&) const = default;
};

// Anything that carries samples onto the sample queue.
class SampleContainer {
 public:
  virtual ~SampleContainer() = default;
  virtual std::span<const Sample> sample_list() const = 0;
};

// A container whose samples were taken at one moment with one tag set.
class ConnectedSampleContainer : public SampleContainer {
 public:
  virtual TagSet shared_tags() const = 0;
  virtual SampleTime shared_time() const = 0;
};

// One value of one metric at one instant. A plain value record; it is also its own container.
class Sample final : public ConnectedSampleContainer {
 public:
  Sample() = default;
  Sample(TimeSeries series, SampleTime sample_time, double sample_value, SharedMetadata sample_metadata = nullptr)
      : time_series(series), time(sample_time), value(sample_value), metadata(std::move(sample_metadata)) {}
  Sample(const Sample&) = default;
  Sample(Sample&&) noexcept = default;
  Sample& operator=(const Sample&) = default;
  Sample& operator=(Sample&&) noexcept = default;

  Metric* metric() const { return time_series.metric; }
  TagSet tags() const { return time_series.tags; }

  std::span<const Sample> sample_list() const override { return {this, 1}; }
  TagSet shared_tags() const override { return time_series.tags; }
  SampleTime shared_time() const override { return time; }

  TimeSeries time_series;
  SampleTime time{};
  // In the metric's unit: milliseconds for time metrics, bytes for data metrics.
  double value = 0;
  SharedMetadata metadata;
};

// A plain list of samples pushed at once.
class Samples final : public SampleContainer {
 public:
  Samples() = default;
  explicit Samples(std::vector<Sample> list) : samples(std::move(list)) {}
  std::span<const Sample> sample_list() const override { return samples; }

  std::vector<Sample> samples;
};

// Samples that belong together: taken at the same moment with the same tags.
class ConnectedSamples final : public ConnectedSampleContainer {
 public:
  ConnectedSamples() = default;
  ConnectedSamples(std::vector<Sample> list, TagSet shared_tags, SampleTime shared_time)
      : samples(std::move(list)), tags(shared_tags), time(shared_time) {}
  std::span<const Sample> sample_list() const override { return samples; }
  TagSet shared_tags() const override { return tags; }
  SampleTime shared_time() const override { return time; }

  std::vector<Sample> samples;
  TagSet tags;
  SampleTime time{};
};

}  // namespace vexa::metrics

template <>
struct std::hash<vexa::metrics::TimeSeries> {
  std::size_t operator()(const vexa::metrics::TimeSeries& series) const noexcept {
    const std::size_t metric_hash = std::hash<const void*>{}(series.metric);
    const std::size_t tags_hash = std::hash<vexa::metrics::TagSet>{}(series.tags);
    return metric_hash ^ (tags_hash + 0x9e3779b97f4a7c15ULL + (metric_hash << 6) + (metric_hash >> 2));
  }
};
