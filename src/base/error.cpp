/*
 * Builds errors and adds facts to them as they travel up the call chain. wrap links each error to
 * a copy of its cause, is() walks those links, and format_error picks what the user finally sees.
 */
#include "base/error.h"

namespace vexa::base {

Error::Error(std::string message, ErrorKind kind) : m_message(std::move(message)), m_kind(kind) {}

Error Error::wrap(const Error& cause, std::string_view context) {
  // The wrapper itself is of the generic kind; the cause's kind is found only through is(), not
  // through kind().
  Error wrapped(std::string(context) + ": " + cause.m_message);
  wrapped.m_exit_code = cause.m_exit_code;
  wrapped.m_abort_reason = cause.m_abort_reason;
  wrapped.m_hint = cause.m_hint;
  wrapped.m_stack_trace = cause.m_stack_trace;
  wrapped.m_cause = std::make_shared<const Error>(cause);
  return wrapped;
}

Error Error::interrupt(std::string reason) {
  Error error(std::move(reason), ErrorKind::interrupt);
  error.m_exit_code = ExitCode::aborted_by_script;
  error.m_abort_reason = AbortReason::script_abort;
  return error;
}

Error Error::already_reported(ExitCode code) {
  Error error("already reported error", ErrorKind::already_reported);
  error.m_exit_code = code;
  return error;
}

bool Error::is(ErrorKind kind) const {
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    if (error->m_kind == kind) return true;
  }
  return false;
}

Error Error::with_exit_code_if_none(ExitCode code) && {
  // An inner classification stays: code 108 set by interrupt() survives a later caller offering
  // another code.
  if (!m_exit_code) m_exit_code = code;
  return std::move(*this);
}
// The copy is a temporary, so this call picks the rvalue form above rather than itself.
Error Error::with_exit_code_if_none(ExitCode code) const& { return Error(*this).with_exit_code_if_none(code); }

Error Error::with_abort_reason_if_none(AbortReason reason) && {
  if (!m_abort_reason) m_abort_reason = reason;
  return std::move(*this);
}
Error Error::with_abort_reason_if_none(AbortReason reason) const& {
  return Error(*this).with_abort_reason_if_none(reason);
}

Error Error::with_hint(std::string_view hint) && {
  // Adding "b" to an error with hint "a" gives "b (a)".
  m_hint = m_hint.empty() ? std::string(hint) : std::string(hint) + " (" + m_hint + ")";
  return std::move(*this);
}
Error Error::with_hint(std::string_view hint) const& { return Error(*this).with_hint(hint); }

Error Error::with_stack_trace(std::string stack_trace) && {
  m_stack_trace = std::move(stack_trace);
  return std::move(*this);
}

FormattedError format_error(const Error& error) {
  FormattedError formatted;
  // The stack trace replaces the message rather than following it.
  formatted.text = error.stack_trace().empty() ? error.message() : error.stack_trace();
  if (!error.hint().empty()) formatted.fields.emplace("hint", error.hint());
  return formatted;
}

}  // namespace vexa::base
