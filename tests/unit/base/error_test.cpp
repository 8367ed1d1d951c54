#include "base/error.h"

#include <gtest/gtest.h>

namespace vexa::base {
namespace {

// The first exit code and abort reason attached win, through wrapping and re-attaching.
TEST(Error, FirstExitCodeAndAbortReasonWin) {
  Error inner = Error("boom").with_exit_code_if_none(ExitCode::bad_config);
  Error wrapped = Error::wrap(inner, "loading options").with_exit_code_if_none(ExitCode::script_error);
  EXPECT_EQ(wrapped.message(), "loading options: boom");
  EXPECT_EQ(wrapped.exit_code(), ExitCode::bad_config);

  Error reasoned = Error("x").with_abort_reason_if_none(AbortReason::timeout);
  reasoned = std::move(reasoned).with_abort_reason_if_none(AbortReason::script_error);
  EXPECT_EQ(reasoned.abort_reason(), AbortReason::timeout);
  EXPECT_EQ(reasoned.message(), "x");

  Error plain("no code");
  EXPECT_FALSE(plain.exit_code().has_value());
  EXPECT_FALSE(plain.abort_reason().has_value());
}

// An outer hint leads and an inner hint follows in parentheses; format_error shows it as a field.
TEST(Error, HintsNestAndFormat) {
  Error error = Error("failed").with_hint("inner").with_hint("outer");
  EXPECT_EQ(error.hint(), "outer (inner)");
  FormattedError formatted = format_error(Error::wrap(error, "run"));
  EXPECT_EQ(formatted.text, "run: failed");
  EXPECT_EQ(formatted.fields.at("hint"), "outer (inner)");
  EXPECT_TRUE(format_error(Error("x")).fields.empty());
}

// A script exception is shown by its stack trace; kinds are found anywhere in the chain.
TEST(Error, StackTraceAndKinds) {
  Error exception = Error("Error: x").with_stack_trace("Error: x\n\tat default (file:///a.js:3:9)");
  EXPECT_EQ(format_error(Error::wrap(exception, "iteration")).text, "Error: x\n\tat default (file:///a.js:3:9)");

  Error interrupt = Error::interrupt("test aborted");
  EXPECT_EQ(interrupt.exit_code(), ExitCode::aborted_by_script);
  EXPECT_EQ(interrupt.abort_reason(), AbortReason::script_abort);
  EXPECT_TRUE(Error::wrap(interrupt, "outer").is(ErrorKind::interrupt));
  EXPECT_FALSE(Error("x").is(ErrorKind::interrupt));
  EXPECT_EQ(Error::already_reported(ExitCode::thresholds_crossed).exit_code(), ExitCode::thresholds_crossed);
}

}  // namespace
}  // namespace vexa::base
