#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/periodic_task.h"
#include "base/ticker.h"
#include "log/console_writer.h"
#include "ui/progress_bar.h"

namespace vexa::ui {

// What the progress display needs of the process; the command line fills it from its global state.
struct ProgressOutput {
  std::shared_ptr<log::ConsoleWriter> stdout_writer;
  std::shared_ptr<log::ConsoleWriter> stderr_writer;
  std::function<void(base::Channel<int>, std::initializer_list<int>)> signal_notify;
  std::function<void(const base::Channel<int>&)> signal_stop;
  // The terminal's column count; the default reads the standard-output terminal.
  std::function<base::Result<int>()> terminal_width;
  bool quiet = false;
  // Colours are off when this is set or standard output is not a terminal.
  bool no_color = false;
};

// Reads the column count of the terminal behind the descriptor.
base::Result<int> read_terminal_width(int fd);

enum class CursorReturn : std::uint8_t { stay_below, go_back };

struct RenderedBars {
  std::string text;
  int longest_line = 0;
};

// Renders the block of bars: one line per bar, columns aligned, and on a terminal with go_back
// the escape sequences that return the cursor to the block's first line.
RenderedBars render_multiple_bars(bool no_color, bool is_terminal, CursorReturn cursor, int left_max,
                                  int terminal_width, int width_delta, const std::vector<ProgressBar*>& bars);

class LiveDisplay;

// The live display: redraws the bars below the log every 100 ms on a terminal (every second
// otherwise) and at once when the window changes size, until stopped or the context ends; then
// draws the final state once, which stays on screen.
class ProgressDisplay {
 public:
  static constexpr base::Duration k_terminal_period = std::chrono::milliseconds(100);
  static constexpr base::Duration k_plain_period = std::chrono::seconds(1);

  // The bars must outlive the display. In quiet mode it shows nothing and starts nothing.
  static std::unique_ptr<ProgressDisplay> start(const base::Context& context, ProgressOutput output,
                                                std::vector<ProgressBar*> bars, base::Logger& logger,
                                                const base::TickerFactory& make_ticker = base::make_real_ticker);
  // Stops when still running.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Ends the display and returns after its final draw; later calls do nothing.
  void stop();

 private:
  ProgressDisplay(ProgressOutput output, std::vector<ProgressBar*> bars);
  void tick(base::Tick tick);

  ProgressOutput m_output;
  std::vector<ProgressBar*> m_bars;
  std::unique_ptr<LiveDisplay> m_live;
  std::unique_ptr<base::PeriodicTask> m_task;
};

// Prints one bar once, outside a run.
void print_bar(const ProgressOutput& output, ProgressBar& bar);
void modify_and_print_bar(const ProgressOutput& output, ProgressBar& bar,
                          const std::vector<ProgressBarOption>& options);

}  // namespace vexa::ui
