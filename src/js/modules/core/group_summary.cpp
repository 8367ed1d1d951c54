/*
 * Rebuilds the tree of groups and checks on a thread of its own. add_metric_samples() puts batches
 * on a bounded channel, read_batches() takes them off until the channel is closed and drained, and
 * handle() follows a sample's group path down from the root and counts a check's pass or fail
 * there. stop() closes the channel before it joins, since the reader would otherwise keep waiting
 * for batches.
 */
#include "js/modules/core/group_summary.h"

#include <stdexcept>

#include "js/modules/core/group_path.h"
#include "metrics/metric.h"

namespace vexa::js::modules {

GroupSummary::GroupSummary(base::Logger& logger) : m_logger(logger) {
  auto root = Group::create("", nullptr);
  if (!root) throw std::logic_error(root.error().message());
  m_root = std::move(*root);
}

GroupSummary::~GroupSummary() { (void)stop(); }

base::Status GroupSummary::start() {
  if (m_reader.joinable()) throw std::logic_error("the group summary was started twice");
  m_reader = std::thread([this] { read_batches(); });
  return {};
}

void GroupSummary::add_metric_samples(Batch batch) { (void)m_batches.send(std::move(batch)); }

base::Status GroupSummary::stop() {
  m_batches.close();
  if (m_reader.joinable()) m_reader.join();
  return {};
}

void GroupSummary::read_batches() {
  while (auto batch = m_batches.receive()) {
    for (const auto& container : *batch) {
      if (!container) continue;
      for (const metrics::Sample& sample : container->sample_list()) handle(sample);
    }
  }
}

void GroupSummary::handle(const metrics::Sample& sample) {
  const metrics::Metric* metric = sample.metric();
  if (metric == nullptr) return;
  const bool is_check = metric->name() == "checks";
  if (!is_check && metric->name() != "group_duration") return;
  const auto path = sample.tags().get("group");
  if (!path) return;

  // The path's first piece is the root's empty name.
  Group* group = m_root.get();
  // For "::login::form" the first round cuts "::" and descends into "login", the second leaves
  // "form" and takes it whole, as no separator follows. An empty path has no separator and stays
  // at the root.
  std::string_view rest = *path;
  std::size_t separator = rest.find(k_group_path_separator);
  while (separator != std::string_view::npos) {
    rest.remove_prefix(separator + k_group_path_separator.size());
    separator = rest.find(k_group_path_separator);
    auto child = group->group(rest.substr(0, separator));
    if (!child) {
      m_logger.warning("couldn't handle a sample as part of group summary", {{"error", child.error().message()}});
      return;
    }
    group = *child;
  }

  // A group_duration sample only takes the walk above; it has nothing to count.
  if (!is_check) return;
  const auto check_name = sample.tags().get("check");
  if (!check_name) return;
  auto check = group->check(*check_name);
  if (!check) {
    m_logger.warning("couldn't handle a sample as part of group summary", {{"error", check.error().message()}});
    return;
  }
  // check() sends 1 for a pass and 0 for a failure.
  if (sample.value != 0) {
    (*check)->add_pass();
  } else {
    (*check)->add_fail();
  }
}

}  // namespace vexa::js::modules
