#include "ui/progress_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_logger.h"

namespace vexa::ui {
namespace {

using test_support::RecordingLogger;

// A fraction above 1 draws a full bar and warns with the value as received.
TEST(ProgressBar, ClampsFractionWithWarning) {
  RecordingLogger logger;
  ProgressBar bar({with_logger(&logger), with_const_progress(1.5, {"a"})});
  ProgressBarRender render = bar.render(0, 0);
  EXPECT_EQ(render.progress_text(), "[" + std::string(38, '=') + "]");
  ASSERT_EQ(logger.lines().size(), 1u);
  EXPECT_EQ(logger.lines()[0].level, base::LogLevel::warning);
  EXPECT_EQ(logger.lines()[0].message, "progress value 1.50 exceeds valid range, clamped between 0 and 1");

  bar.modify({with_const_progress(-0.25, {})});
  EXPECT_EQ(bar.render(0, 0).progress_text(), "[" + std::string(38, '-') + "]");
  EXPECT_EQ(logger.lines().at(1).message, "progress value -0.25 exceeds valid range, clamped between 0 and 1");
}

// Fill, arrow and padding at width 40 and the percentage form at width 8.
TEST(ProgressBar, FillAtWidthsFortyAndEight) {
  struct Case {
    double fraction;
    int width_delta;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 0, "[" + std::string(38, '-') + "]"},
      {1, 0, "[" + std::string(38, '=') + "]"},
      {0.5, 0, "[" + std::string(18, '=') + ">" + std::string(19, '-') + "]"},
      {0.03, 0, "[>" + std::string(37, '-') + "]"},
      {0.42, -40, "[  42% ]"},
      {1, -100, "[ 100% ]"},
      {0, -32, "[   0% ]"},
      // Width 9 is the narrowest drawn bar: seven inner characters.
      {0.5, -31, "[==>----]"},
  };
  for (const auto& test_case : cases) {
    ProgressBar bar({with_const_progress(test_case.fraction, {})});
    EXPECT_EQ(bar.render(0, test_case.width_delta).progress_text(), test_case.expected)
        << test_case.fraction << " " << test_case.width_delta;
  }
}

// The width kept in the bar grows and shrinks by the delta within [8, 40] across renderings.
TEST(ProgressBar, WidthIsKeptAndClamped) {
  ProgressBar bar({with_const_progress(0, {})});
  bar.render(0, -10);
  EXPECT_EQ(bar.width.load(), 30);
  bar.render(0, -100);
  EXPECT_EQ(bar.width.load(), 8);
  bar.render(0, 5);
  EXPECT_EQ(bar.width.load(), 13);
  bar.render(0, 100);
  EXPECT_EQ(bar.width.load(), 40);
}

// A left text longer than max_left keeps max_left - 3 bytes and gains "..."; max_left 0 keeps all.
TEST(ProgressBar, LeftTextTruncation) {
  const std::string left(35, 'x');
  ProgressBar bar({with_const_left(left)});
  EXPECT_EQ(bar.render(30, 0).left, "xxxxxxxxxxxxxxxxxxxxxxxxxxx...");
  EXPECT_EQ(bar.render(0, 0).left, left);
  EXPECT_EQ(bar.render(35, 0).left, left);
  EXPECT_EQ(bar.left(), left);
}

// The whole line: left, status mark, bar and right texts joined by two blanks; hijack replaces it.
TEST(ProgressBar, WholeLineAndHijack) {
  ProgressBar bar(
      {with_const_left("default"), with_status(ProgressStatus::done), with_const_progress(1, {"1 VUs", "10s"})});
  EXPECT_EQ(bar.render(0, -32).to_string(), "default \u2713 [ 100% ] 1 VUs  10s");
  bar.modify({with_status(ProgressStatus::running), with_const_progress(0, {})});
  EXPECT_EQ(bar.render(0, -32).to_string(), "default   [   0% ]");
  bar.modify({with_hijack([] { return std::string("taken over"); })});
  EXPECT_EQ(bar.render(0, 0).to_string(), "taken over");
}

// Status marks and padding take their colours only when the rendering is coloured.
TEST(ProgressBar, StatusColors) {
  struct Case {
    ProgressStatus status;
    std::string plain;
    std::string colored;
  };
  const std::vector<Case> cases = {
      {ProgressStatus::running, " ", " "},
      {ProgressStatus::waiting, "\u2022", "\x1b[2m\u2022\x1b[22m"},
      {ProgressStatus::stopping, "\u2193", "\u2193"},
      {ProgressStatus::interrupted, "\u2717", "\x1b[31m\u2717\x1b[0m"},
      {ProgressStatus::done, "\u2713", "\x1b[32m\u2713\x1b[0m"},
  };
  for (const auto& test_case : cases) {
    ProgressBarRender render;
    render.status = test_case.status;
    EXPECT_EQ(render.status_text(), test_case.plain);
    render.color = true;
    EXPECT_EQ(render.status_text(), test_case.colored);
  }
  ProgressBar bar({with_const_progress(0.5, {})});
  ProgressBarRender render = bar.render(0, -28);
  render.color = true;
  EXPECT_EQ(render.progress_text(), "[====>\x1b[2m-----\x1b[22m]");
}

}  // namespace
}  // namespace vexa::ui
