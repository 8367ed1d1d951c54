/*
 * Keeps a block of progress bars redrawn beneath the console output, and also prints single bars.
 * ProgressDisplay::start builds a LiveDisplay and a periodic task; a tick renders the bars into a
 * stored block of text and then writes it out. Between ticks, the console writers' persistent-text
 * hook writes the stored block again without asking the bars. Two mutexes are involved, always
 * taken in the same order: the output mutex, then the block mutex. Stopping ends the task first
 * and then drops the signal subscription that uses its channel.
 */
#include "ui/progress_display.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/message_format.h"

namespace vexa::ui {

namespace {

constexpr int k_default_terminal_width = 80;
constexpr std::size_t k_max_left_width = 30;
// Enough to bring a bar from its default width of 40 down to the minimum, where it shows a
// percentage instead of a drawn bar.
constexpr int k_narrowest_delta = -40;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a three-byte status mark
// counts as one.
std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char character) { return (static_cast<unsigned char>(character) & 0xC0) != 0x80; }));
}

void append_padded(std::string& line, std::string_view text, std::size_t width) {
  line += text;
  if (text.size() < width) line.append(width - text.size(), ' ');
}

// The first two right-hand texts are padded to one more than their column width, which with the
// separating space leaves a gap of two. Later texts follow unpadded.
std::string bar_line(const ProgressBarRender& render, std::size_t left_max,
                     const std::array<std::size_t, 2>& right_widths) {
  std::string line;
  append_padded(line, render.left, left_max);
  line += ' ';
  line += render.status_text();
  line += ' ';
  line += render.progress_text();
  for (std::size_t index = 0; index < render.right.size(); ++index) {
    line += ' ';
    if (index < 2) {
      append_padded(line, render.right[index], right_widths[index] + 1);
    } else {
      line += render.right[index];
    }
  }
  return line;
}

bool colors_enabled(const ProgressOutput& output) { return !output.no_color && output.stdout_writer->is_terminal(); }

}  // namespace

// The result can be 0 when the terminal reports no size, so callers have to check it.
base::Result<int> read_terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return base::fail(std::string("ioctl TIOCGWINSZ: ") + std::strerror(errno));
  return static_cast<int>(size.ws_col);
}

// Works in two passes, because the column widths are known only after all the bars have been
// rendered. Each bar is rendered once per call: rendering changes its stored width and runs its
// functions, so the same snapshot serves for measuring and for output.
RenderedBars render_multiple_bars(bool no_color, bool is_terminal, CursorReturn cursor, int left_max,
                                  int terminal_width, int width_delta, const std::vector<ProgressBar*>& bars) {
  // On a terminal the escape sequence clears the rest of the row, which removes what a longer
  // earlier line left there.
  const std::string_view line_end = is_terminal ? "\x1b[K\n" : "\n";
  const std::size_t left_width = static_cast<std::size_t>(std::max(left_max, 0));
  // At least 1, because the wrap counts below divide by it.
  const std::size_t wrap_width = static_cast<std::size_t>(std::max(terminal_width, 1));

  std::vector<ProgressBarRender> renders;
  renders.reserve(bars.size());
  std::array<std::size_t, 2> right_widths{0, 0};
  for (ProgressBar* bar : bars) {
    renders.push_back(bar->render(left_max, width_delta));
    const auto& right = renders.back().right;
    // Only a text followed by another one needs padding for the next column to line up.
    for (std::size_t index = 0; index < 2 && index + 1 < right.size(); ++index) {
      right_widths[index] = std::max(right_widths[index], right[index].size());
    }
  }

  RenderedBars result;
  result.text += line_end;
  std::size_t wrapped_lines = 0;
  for (auto& render : renders) {
    if (!render.hijack.empty()) {
      result.text += render.hijack;
      result.text += line_end;
      // Counts the extra rows a line takes when the terminal wraps it: 200 characters at width 80
      // give 199 / 80 = 2. Hijacked lines count here but not in longest_line, since changing the
      // bar width would not change them.
      wrapped_lines += (code_point_count(render.hijack) - 1) / wrap_width;
      continue;
    }
    // Built without colour first, because escape sequences would count as visible characters in
    // the length.
    std::string line = bar_line(render, left_width, right_widths);
    const std::size_t length = code_point_count(line);
    if (length > 0) wrapped_lines += (length - 1) / wrap_width;
    result.longest_line = std::max(result.longest_line, static_cast<int>(length));
    if (!no_color) {
      render.color = true;
      line = bar_line(render, left_width, right_widths);
    }
    result.text += line;
    result.text += line_end;
  }
  if (is_terminal && cursor == CursorReturn::go_back) {
    // Clears everything below the block, then moves up by the bars, the wrapped rows and the empty
    // line that opens the block. Three bars with one wrapped row move up 5.
    result.text += "\r\x1b[J";
    result.text += "\x1b[" + std::to_string(bars.size() + wrapped_lines + 1) + "A";
  }
  return result;
}

// The state of one live display; the block is shared between the redraw task and the console
// writers' persistent-text hook.
class LiveDisplay {
 public:
  LiveDisplay(const ProgressOutput& output, const std::vector<ProgressBar*>& bars, base::Logger& logger)
      : m_output(output), m_bars(bars), m_is_terminal(output.stdout_writer->is_terminal()) {
    if (m_is_terminal) {
      auto width = read_width();
      if (!width || *width < 1) {
        logger.debug("can't get terminal size",
                     {{"error", width ? std::string("width below 1") : width.error().message()}});
      } else {
        m_terminal_width = *width;
        m_width_readable = true;
      }
    }
    // The left column is sized once, from the texts at start, and capped at 30. Texts that grow
    // past it later are shortened by the bar's render.
    for (ProgressBar* bar : m_bars) m_left_max = std::max(m_left_max, bar->left().size());
    m_left_max = std::min(m_left_max, k_max_left_width);
    m_width_delta = m_is_terminal ? 0 : k_narrowest_delta;
  }

  bool is_terminal() const { return m_is_terminal; }

  // A failed or zero reading keeps the last good width. If the first reading failed, the default
  // stays for the whole run.
  void refresh_width() {
    if (!m_width_readable) return;
    if (auto width = read_width(); width && *width >= 1) m_terminal_width = *width;
  }

  // The measured line length feeds the next rendering: with 100 columns and a longest line of 90,
  // the delta becomes 9 and the next lines reach 99, leaving one column free. The block mutex is
  // taken after the bars have been rendered, so their functions run without it. The width fields
  // have no lock because, after construction, they are used just from the periodic task's ticks.
  void render(CursorReturn cursor) {
    RenderedBars rendered = render_multiple_bars(!colors_enabled(m_output), m_is_terminal, cursor,
                                                 static_cast<int>(m_left_max), m_terminal_width, m_width_delta, m_bars);
    // Grow or shrink the bars so that the longest line just fits the terminal.
    if (m_is_terminal) m_width_delta = m_terminal_width - rendered.longest_line - 1;
    std::lock_guard lock(m_block_mutex);
    m_block = std::move(rendered.text);
  }

  // Called with the output mutex held.
  void print_locked() {
    std::lock_guard lock(m_block_mutex);
    m_output.stdout_writer->write_raw(m_block);
  }

  // For callers that do not hold the output mutex. The writers' hook uses print_locked instead, as
  // this would take the mutex a second time.
  void print() {
    std::lock_guard output_lock(m_output.stdout_writer->output_mutex());
    print_locked();
  }

 private:
  base::Result<int> read_width() const {
    if (m_output.terminal_width) return m_output.terminal_width();
    return read_terminal_width(m_output.stdout_writer->fd());
  }

  // These refer to members of the owning ProgressDisplay, which is heap-allocated by start and
  // cannot be copied, so they stay valid for as long as this object exists.
  const ProgressOutput& m_output;
  const std::vector<ProgressBar*>& m_bars;
  bool m_is_terminal;
  bool m_width_readable = false;
  int m_terminal_width = k_default_terminal_width;
  std::size_t m_left_max = 0;
  int m_width_delta = 0;
  std::mutex m_block_mutex;
  std::string m_block;
};

ProgressDisplay::ProgressDisplay(ProgressOutput output, std::vector<ProgressBar*> bars)
    : m_output(std::move(output)), m_bars(std::move(bars)) {}

// The order matters: the live state must exist before the task starts, because a tick uses it at
// once, and the signal subscription comes last because it needs the task's wake channel.
std::unique_ptr<ProgressDisplay> ProgressDisplay::start(const base::Context& context, ProgressOutput output,
                                                        std::vector<ProgressBar*> bars, base::Logger& logger,
                                                        const base::TickerFactory& make_ticker) {
  std::unique_ptr<ProgressDisplay> display(new ProgressDisplay(std::move(output), std::move(bars)));
  // Leaves both m_live and m_task null, which stop() accepts.
  if (display->m_output.quiet) return display;
  display->m_live = std::make_unique<LiveDisplay>(display->m_output, display->m_bars, logger);

  const bool terminal = display->m_live->is_terminal();
  if (terminal) {
    // Both writers share this hook, and it writes the block to standard output even when the log
    // line went to standard error.
    auto redraw = [live = display->m_live.get()] { live->print_locked(); };
    display->m_output.stdout_writer->set_persistent_text(redraw);
    if (display->m_output.stderr_writer) display->m_output.stderr_writer->set_persistent_text(redraw);
  }
  display->m_task = base::PeriodicTask::start(
                        "progress display", terminal ? k_terminal_period : k_plain_period,
                        [raw = display.get()](base::Tick tick) { raw->tick(tick); }, make_ticker, context)
                        .value();
  if (display->m_output.signal_notify) display->m_output.signal_notify(display->m_task->wake_channel(), {SIGWINCH});
  return display;
}

ProgressDisplay::~ProgressDisplay() { stop(); }

// A window change re-reads the width and then falls through to a normal redraw, so the new size
// takes effect without waiting for the next period. The last tick leaves the cursor below the
// block, so that later output follows it instead of overwriting it.
void ProgressDisplay::tick(base::Tick tick) {
  switch (tick) {
    case base::Tick::woken:
      // A window change: the only wake-up the display subscribes to.
      m_live->refresh_width();
      [[fallthrough]];
    case base::Tick::scheduled:
      m_live->render(CursorReturn::go_back);
      m_live->print();
      return;
    case base::Tick::last:
      m_live->render(CursorReturn::stay_below);
      m_live->print();
      // The final block stays where it is; later log lines no longer redraw it.
      if (m_live->is_terminal()) {
        m_output.stdout_writer->set_persistent_text(nullptr);
        if (m_output.stderr_writer) m_output.stderr_writer->set_persistent_text(nullptr);
      }
      return;
  }
}

// The subscription is dropped while the task still exists, since it is identified by the task's
// channel. Resetting the pointer is what turns later calls, including the destructor's, into
// no-ops.
void ProgressDisplay::stop() {
  if (!m_task) return;
  m_task->stop();
  if (m_output.signal_stop) m_output.signal_stop(m_task->wake_channel());
  m_task.reset();
}

void print_bar(const ProgressOutput& output, ProgressBar& bar) {
  if (output.quiet) return;
  const bool terminal = output.stdout_writer->is_terminal();
  // A left limit of 0 keeps the text whole. Off a terminal, -80 reaches the minimum width from any
  // width up to 40, so the line shows a percentage.
  ProgressBarRender render = bar.render(0, terminal ? 0 : -80);
  std::string line = render.to_string();
  // On a terminal the cursor returns to the start of the row, so the next print overwrites this
  // bar; elsewhere each print gets its own line.
  line += terminal ? "\x1b[0K\r" : "\n";
  output.stdout_writer->write(line);
}

// The bar's lock is released between the two steps, so the printed line can already include a
// change made by another thread in the meantime.
void modify_and_print_bar(const ProgressOutput& output, ProgressBar& bar,
                          const std::vector<ProgressBarOption>& options) {
  bar.modify(options);
  print_bar(output, bar);
}

}  // namespace vexa::ui
