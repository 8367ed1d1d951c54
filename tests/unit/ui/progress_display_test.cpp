#include "ui/progress_display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace vexa::ui {
namespace {

// A console writer over a temporary file, read back as a user would see it.
class Screen {
 public:
  explicit Screen(bool is_terminal, std::shared_ptr<std::mutex> mutex) : m_file(std::tmpfile()) {
    writer = std::make_shared<log::ConsoleWriter>(fileno(m_file), std::move(mutex), is_terminal);
  }
  ~Screen() { std::fclose(m_file); }
  std::string text() const {
    std::string text(1 << 16, '\0');
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fileno(m_file), text.data(), text.size(), 0))));
    return text;
  }
  std::shared_ptr<log::ConsoleWriter> writer;

 private:
  FILE* m_file;
};

struct DisplayFixture {
  explicit DisplayFixture(bool is_terminal)
      : mutex(std::make_shared<std::mutex>()), out(is_terminal, mutex), err(is_terminal, mutex) {
    output.stdout_writer = out.writer;
    output.stderr_writer = err.writer;
    output.terminal_width = [] { return base::Result<int>(60); };
  }
  std::shared_ptr<std::mutex> mutex;
  Screen out;
  Screen err;
  ProgressOutput output;
  base::NullLogger logger;
};

std::vector<std::unique_ptr<ProgressBar>> sample_bars() {
  std::vector<std::unique_ptr<ProgressBar>> bars;
  bars.push_back(std::make_unique<ProgressBar>(
      std::vector<ProgressBarOption>{with_const_left("Init"), with_const_progress(0.5, {"a", "bbb", "x"})}));
  bars.push_back(std::make_unique<ProgressBar>(std::vector<ProgressBarOption>{
      with_const_left("default"), with_status(ProgressStatus::done), with_const_progress(1, {"cc", "d"})}));
  return bars;
}

std::vector<ProgressBar*> pointers(const std::vector<std::unique_ptr<ProgressBar>>& bars) {
  std::vector<ProgressBar*> result;
  for (const auto& bar : bars) result.push_back(bar.get());
  return result;
}

// Without a terminal: plain line feeds, aligned columns, no escape sequences even with go_back.
TEST(RenderMultipleBars, WithoutTerminal) {
  auto bars = sample_bars();
  RenderedBars rendered = render_multiple_bars(true, false, CursorReturn::go_back, 7, 80, -40, pointers(bars));
  // The first two right-hand columns pad to the longest text that has a column after it, plus one.
  EXPECT_EQ(rendered.text,
            "\n"
            "Init      [  50% ] a   bbb  x\n"
            "default \u2713 [ 100% ] cc  d   \n");
  EXPECT_EQ(rendered.longest_line, 29);
}

// On a terminal: lines end with a clear, colours apply, and go_back returns over bars and wraps.
TEST(RenderMultipleBars, OnTerminal) {
  auto bars = sample_bars();
  RenderedBars rendered = render_multiple_bars(false, true, CursorReturn::go_back, 7, 20, -31, pointers(bars));
  // Both lines (30 and 28 code points) wrap once at 20 columns: 2 bars + 2 wraps + 1 up.
  EXPECT_EQ(rendered.text,
            "\x1b[K\n"
            "Init      [==>\x1b[2m----\x1b[22m] a   bbb  x\x1b[K\n"
            "default \x1b[32m\u2713\x1b[0m [=======] cc  d   \x1b[K\n"
            "\r\x1b[J\x1b[5A");
  EXPECT_EQ(rendered.longest_line, 30);

  RenderedBars plain = render_multiple_bars(true, true, CursorReturn::stay_below, 7, 80, 0, pointers(bars));
  EXPECT_EQ(plain.text.find("\x1b[2m"), std::string::npos);
  EXPECT_FALSE(plain.text.ends_with("A"));
}

// Quiet mode shows nothing at all.
TEST(ProgressDisplay, QuietShowsNothing) {
  DisplayFixture fixture(true);
  fixture.output.quiet = true;
  auto bars = sample_bars();
  ProgressDisplay::start(base::Context::background(), fixture.output, pointers(bars), fixture.logger)->stop();
  EXPECT_EQ(fixture.out.text(), "");
}

// Off a terminal the final block is drawn once with percentages and no escape sequences.
TEST(ProgressDisplay, FinalDrawWithoutTerminal) {
  DisplayFixture fixture(false);
  auto bars = sample_bars();
  auto context = base::Context::background().with_cancel();
  context.cancel();
  ProgressDisplay::start(context, fixture.output, pointers(bars), fixture.logger)->stop();
  EXPECT_EQ(fixture.out.text(),
            "\n"
            "Init      [  50% ] a   bbb  x\n"
            "default \u2713 [ 100% ] cc  d   \n");
}

// On a terminal a log line redraws the block below it, a window change redraws at once, and at the
// end the final state stays with the persistent-text hooks cleared.
TEST(ProgressDisplay, RedrawsBelowLogOnTerminal) {
  DisplayFixture fixture(true);
  std::promise<base::Channel<int>> subscribed;
  bool unsubscribed = false;
  fixture.output.signal_notify = [&](base::Channel<int> channel, std::initializer_list<int> signals) {
    EXPECT_EQ(*signals.begin(), SIGWINCH);
    subscribed.set_value(channel);
  };
  fixture.output.signal_stop = [&](const base::Channel<int>&) { unsubscribed = true; };
  auto bars = sample_bars();
  auto context = base::Context::background().with_cancel();
  auto display = ProgressDisplay::start(context, fixture.output, pointers(bars), fixture.logger);

  base::Channel<int> window_changes = subscribed.get_future().get();
  fixture.err.writer->write("a log line\n");
  window_changes.send(SIGWINCH);
  // Waits (bounded) until the display has taken the window change; its redraw follows at once.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (window_changes.size() > 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  bars[0]->modify({with_const_progress(1, {"done"})});
  context.cancel();
  display->stop();
  EXPECT_TRUE(unsubscribed);

  EXPECT_EQ(fixture.err.text(), "a log line\x1b[0K\n");
  const std::string out_text = fixture.out.text();
  EXPECT_NE(out_text.find("\r\x1b[J\x1b["), std::string::npos) << out_text;
  const std::string final_block = out_text.substr(out_text.rfind("\x1b[K\nInit"));
  EXPECT_NE(final_block.find("done"), std::string::npos) << out_text;
  EXPECT_FALSE(final_block.ends_with("A")) << out_text;

  // The persistent-text hooks are gone: a later log line draws no block.
  fixture.err.writer->write("after\n");
  EXPECT_EQ(fixture.out.text(), out_text);
}

// One bar printed outside a run: a line of its own off a terminal, overwritten in place on one.
TEST(PrintBar, TerminalAndPlain) {
  DisplayFixture plain(false);
  ProgressBar bar({with_const_left("upload"), with_const_progress(0.25, {})});
  print_bar(plain.output, bar);
  modify_and_print_bar(plain.output, bar, {with_const_progress(1, {"ok"})});
  EXPECT_EQ(plain.out.text(), "upload   [  25% ]\nupload   [ 100% ] ok\n");

  DisplayFixture terminal(true);
  ProgressBar wide({with_const_left("upload"), with_const_progress(0, {})});
  print_bar(terminal.output, wide);
  EXPECT_EQ(terminal.out.text(), "upload   [" + std::string(38, '-') + "]\x1b[0K\r");

  terminal.output.quiet = true;
  print_bar(terminal.output, wide);
  EXPECT_EQ(terminal.out.text(), "upload   [" + std::string(38, '-') + "]\x1b[0K\r");
}

}  // namespace
}  // namespace vexa::ui
