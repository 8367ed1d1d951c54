/*
 * Turns a bar's state into text in two steps: ProgressBar::render takes a snapshot as a
 * ProgressBarRender, and that object's methods format it without touching the bar again. What a
 * bar shows comes from functions installed by options, which modify applies under the exclusive
 * lock and render calls under the shared one. The width carries over from one rendering to the
 * next, so a caller steers it with relative changes. A hijack text replaces the whole line and
 * bypasses the progress and width steps.
 */
#include "ui/progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/message_format.h"

namespace vexa::ui {

namespace {

constexpr int k_min_width = 8;
constexpr int k_max_width = 40;

// Picks the sequence length from the size of the code point, then puts six bits in each
// continuation byte. U+2713 becomes E2 9C 93.
std::string encode_utf8(char32_t code_point) {
  std::string text;
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xC0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    text += static_cast<char>(0xE0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code_point >> 18));
    text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return text;
}

// Faint resets with 22 (normal intensity), the colours with a full reset.
std::string faint(std::string_view text) { return fmt::format("\x1b[2m{}\x1b[22m", text); }
std::string colored(int color, std::string_view text) { return fmt::format("\x1b[{}m{}\x1b[0m", color, text); }

}  // namespace

// The enumerator's numeric value is the code point of its mark. Running has the value 0 and yields
// a space instead, which keeps the column one character wide.
std::string ProgressBarRender::status_text() const {
  if (status == ProgressStatus::running) return " ";
  std::string mark = encode_utf8(static_cast<char32_t>(status));
  if (!color) return mark;
  switch (status) {
    case ProgressStatus::waiting: return faint(mark);
    case ProgressStatus::interrupted: return colored(31, mark);
    case ProgressStatus::done: return colored(32, mark);
    // Stopping ends up here and stays uncoloured even when colour is on.
    default: return mark;
  }
}

std::string ProgressBarRender::progress_text() const {
  // A percentage text takes precedence over the drawn bar; render fills one or the other.
  if (!progress.empty()) return "[ " + progress + " ]";
  std::string text = "[" + progress_fill;
  text += color && !progress_padding.empty() ? faint(progress_padding) : progress_padding;
  text += ']';
  return text;
}

// Joins the fields of a single bar without aligning them to other bars.
std::string ProgressBarRender::to_string() const {
  if (!hijack.empty()) return hijack;
  std::string line = left + " " + status_text() + " " + progress_text();
  if (!right.empty()) {
    line += ' ';
    for (std::size_t index = 0; index < right.size(); ++index) {
      if (index > 0) line += "  ";
      line += right[index];
    }
  }
  return line;
}

// Needs no lock, since no other thread can reach the bar yet. Options run in order, so the last
// one to set a field wins.
ProgressBar::ProgressBar(std::vector<ProgressBarOption> options) {
  for (auto& option : options) option(*this);
}

// The function runs with the shared lock held, so it must not call modify on the same bar, which
// needs that lock exclusively. The same holds for the functions that render calls.
std::string ProgressBar::left() const {
  std::shared_lock lock(m_mutex);
  return left_function ? left_function() : std::string();
}

// All the options are applied under one lock, so a rendering sees the whole group or none of it.
void ProgressBar::modify(const std::vector<ProgressBarOption>& options) {
  std::unique_lock lock(m_mutex);
  for (const auto& option : options) option(*this);
}

ProgressBarRender ProgressBar::render(int max_left, int width_delta) {
  std::shared_lock lock(m_mutex);
  ProgressBarRender result;
  result.status = status;
  // Returns before the width is updated, so width_delta has no effect on a hijacked bar.
  if (hijack_function) {
    result.hijack = hijack_function();
    return result;
  }

  double fraction = 0;
  if (progress_function) {
    ProgressReport report = progress_function();
    fraction = report.fraction;
    result.right = std::move(report.right);
    // NaN needs its own test because it compares false with both bounds, and std::clamp would pass
    // it through.
    if (fraction < 0 || fraction > 1 || std::isnan(fraction)) {
      if (logger != nullptr && logger->enabled(base::LogLevel::warning)) {
        logger->warning(
            base::format_message("progress value %.2f exceeds valid range, clamped between 0 and 1", fraction));
      }
      fraction = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    }
  }

  // Renderings only read the options, so the width is atomic rather than under the write lock.
  const int current_width = std::clamp(width.load() + width_delta, k_min_width, k_max_width);
  // Deltas add up over renderings: from 40, a delta of -15 stores 25, and a following delta of 0
  // stays at 25.
  width.store(current_width);
  // The four-character percentage inside "[ " and " ]" fills exactly the minimum of 8 columns.
  if (current_width == k_min_width) {
    result.progress = fmt::format("{:3.0f}%", fraction * 100);
  } else {
    const int inner = current_width - 2;
    // Fill and padding together take up the inner width. At width 40 the inner width is 38, so a
    // fraction of 0.5 gives 19 filled: 18 "=", one ">" and 19 "-". Rounding down keeps 0.99 at 37,
    // so the arrow still shows.
    const int filled = static_cast<int>(std::floor(fraction * inner));
    if (filled >= inner) {
      result.progress_fill.assign(static_cast<std::size_t>(filled), '=');
    } else if (filled > 0) {
      result.progress_fill.assign(static_cast<std::size_t>(filled - 1), '=');
      result.progress_fill += '>';
      result.progress_padding.assign(static_cast<std::size_t>(inner - filled), '-');
    } else {
      result.progress_padding.assign(static_cast<std::size_t>(inner), '-');
    }
  }

  if (left_function) result.left = left_function();
  // A max_left of 0 means no limit. With 30, a longer text keeps its first 27 bytes and gets
  // "...", 30 in all.
  if (max_left > 0 && result.left.size() > static_cast<std::size_t>(max_left)) {
    result.left = result.left.substr(0, static_cast<std::size_t>(std::max(max_left - 3, 0))) + "...";
  }
  return result;
}

// The option keeps its own copy of the function and assigns from it, so one option can be applied
// repeatedly or to several bars.
ProgressBarOption with_left(std::function<std::string()> left) {
  return [left = std::move(left)](ProgressBar& bar) { bar.left_function = left; };
}

// Wraps the fixed text in a function so that render and left() have a single path for both kinds.
ProgressBarOption with_const_left(std::string left) {
  return [left = std::move(left)](ProgressBar& bar) { bar.left_function = [left] { return left; }; };
}

// The bar does not own the logger, which must stay alive as long as renderings may use it. A null
// pointer turns the range warning off.
ProgressBarOption with_logger(base::Logger* logger) {
  return [logger](ProgressBar& bar) { bar.logger = logger; };
}

ProgressBarOption with_progress(std::function<ProgressReport()> progress) {
  return [progress = std::move(progress)](ProgressBar& bar) { bar.progress_function = progress; };
}

ProgressBarOption with_const_progress(double fraction, std::vector<std::string> right) {
  return [fraction, right = std::move(right)](ProgressBar& bar) {
    bar.progress_function = [fraction, right] { return ProgressReport{fraction, right}; };
  };
}

ProgressBarOption with_status(ProgressStatus status) {
  return [status](ProgressBar& bar) { bar.status = status; };
}

// An empty function ends the hijack and brings the normal line back.
ProgressBarOption with_hijack(std::function<std::string()> hijack) {
  return [hijack = std::move(hijack)](ProgressBar& bar) { bar.hijack_function = hijack; };
}

}  // namespace vexa::ui
