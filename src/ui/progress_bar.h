#pragma once

#include <atomic>
#include <functional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logger.h"

namespace vexa::ui {

// The mark in a bar's status column.
enum class ProgressStatus : char32_t {
  running = 0,
  waiting = U'\u2022',
  stopping = U'\u2193',
  interrupted = U'\u2717',
  done = U'\u2713',
};

// What a progress function reports: the fraction done and up to three right-hand texts.
struct ProgressReport {
  double fraction = 0;
  std::vector<std::string> right;
};

// One rendering of a bar.
struct ProgressBarRender {
  std::vector<std::string> right;
  // The percentage text, used only at the narrowest width.
  std::string progress;
  std::string progress_fill;
  std::string progress_padding;
  std::string left;
  std::string hijack;
  ProgressStatus status = ProgressStatus::running;
  bool color = false;

  std::string status_text() const;
  std::string progress_text() const;
  std::string to_string() const;
};

class ProgressBar;
using ProgressBarOption = std::function<void(ProgressBar&)>;

// A bar the scheduler and the executors fill and the progress display renders. Safe for use from
// many threads: Modify writes under the bar's lock, Render and left() read under it.
class ProgressBar {
 public:
  explicit ProgressBar(std::vector<ProgressBarOption> options = {});

  std::string left() const;
  void modify(const std::vector<ProgressBarOption>& options);
  ProgressBarRender render(int max_left, int width_delta);

  // Option targets; use the with_* options rather than these directly.
  std::function<std::string()> left_function;
  std::function<ProgressReport()> progress_function;
  std::function<std::string()> hijack_function;
  base::Logger* logger = nullptr;
  ProgressStatus status = ProgressStatus::running;
  // Replaced by every rendering with the clamped width.
  std::atomic<int> width{40};

 private:
  mutable std::shared_mutex m_mutex;
};

ProgressBarOption with_left(std::function<std::string()> left);
ProgressBarOption with_const_left(std::string left);
ProgressBarOption with_logger(base::Logger* logger);
ProgressBarOption with_progress(std::function<ProgressReport()> progress);
ProgressBarOption with_const_progress(double fraction, std::vector<std::string> right);
ProgressBarOption with_status(ProgressStatus status);
ProgressBarOption with_hijack(std::function<std::string()> hijack);

}  // namespace vexa::ui
