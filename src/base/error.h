#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit_code.h"

namespace vexa::base {

// What kind of failure an error is, for callers that must tell failures apart.
enum class ErrorKind : std::uint8_t {
  generic,
  // A failure the user has already been shown; only its exit code matters.
  already_reported,
  // The script aborted the test; exit code 108, abort reason script_abort.
  interrupt,
  context_canceled,
  deadline_exceeded,
  not_found,
  already_exists,
};

// An expected failure, passed up as a value. It carries a message, the wrapped cause, and
// optionally an exit code, an abort reason, a hint and a script stack trace. Wrapping never
// replaces an exit code or abort reason already attached: the first Part to classify wins.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::generic);

  // A new error whose message is "context: cause", keeping the cause's facts.
  static Error wrap(const Error& cause, std::string_view context);
  // A script's own abort of the test (exit code 108, abort reason script_abort).
  static Error interrupt(std::string reason);
  // The sentinel for a failure already shown to the user.
  static Error already_reported(ExitCode code);

  const std::string& message() const { return m_message; }
  ErrorKind kind() const { return m_kind; }
  // Whether this error or any error it wraps is of the given kind.
  bool is(ErrorKind kind) const;
  const Error* cause() const { return m_cause.get(); }

  std::optional<ExitCode> exit_code() const { return m_exit_code; }
  std::optional<AbortReason> abort_reason() const { return m_abort_reason; }
  const std::string& hint() const { return m_hint; }
  // Non-empty when the error is a script exception: the stack trace text to show the user.
  const std::string& stack_trace() const { return m_stack_trace; }

  // The rvalue forms return a new value, so `error = std::move(error).with_hint(...)` is safe.
  Error with_exit_code_if_none(ExitCode code) &&;
  Error with_exit_code_if_none(ExitCode code) const&;
  Error with_abort_reason_if_none(AbortReason reason) &&;
  Error with_abort_reason_if_none(AbortReason reason) const&;
  // The new hint leads; an existing hint follows in parentheses.
  Error with_hint(std::string_view hint) &&;
  Error with_hint(std::string_view hint) const&;
  Error with_stack_trace(std::string stack_trace) &&;

 private:
  std::string m_message;
  ErrorKind m_kind;
  std::optional<ExitCode> m_exit_code;
  std::optional<AbortReason> m_abort_reason;
  std::string m_hint;
  std::string m_stack_trace;
  std::shared_ptr<const Error> m_cause;
};

template <typename T>
using Result = std::expected<T, Error>;
// The result of an operation that produces nothing but can fail.
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return fail("bad input");`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Returns the failure of a Status-returning call from the enclosing function (which returns a
// Status or a Result): `VEXA_TRY(define_read_only(js, object, "name", value));`.
#define VEXA_TRY(status_expression)                                     \
  do {                                                                  \
    if (auto vexa_try_status = (status_expression); !vexa_try_status) { \
      return ::vexa::base::fail(std::move(vexa_try_status).error());    \
    }                                                                   \
  } while (false)

// The text and fields the entry point logs for a failed command: the stack trace for a script
// exception, else the message; the "hint" field when there is one.
struct FormattedError {
  std::string text;
  std::map<std::string, std::string> fields;
};
FormattedError format_error(const Error& error);

}  // namespace vexa::base
