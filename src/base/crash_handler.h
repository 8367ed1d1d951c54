#pragma once

#include <functional>
#include <string>

namespace vexa::base {

// Ends the process with exit code 109 and a message, never a bare abort, when any thread throws
// an exception that nobody catches (std::terminate) or the process takes a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT). A signal's message goes straight to standard error, from an
// alternate stack so that a stack overflow of the main thread is reported too. Called first in
// main, before any thread starts. A handler that someone installs later for its own faults (such
// as a script engine's trap handler) takes over and passes us what it does not handle.
void install_crash_handlers();

// Gives the calling thread its own alternate signal stack, so that a stack overflow on it (or on
// a fiber it runs) is reported like any other crash. Threads that run deep native code (the VU
// workers) call it first; it is freed when the thread ends.
void install_thread_signal_stack();

// Receives the message of an uncaught exception ("unexpected vexa panic: ..." and the call stack)
// instead of standard error, on the failing thread, before the process ends. Null restores
// standard error. A reporter that has not returned after 10 seconds is given up on.
using CrashReporter = std::function<void(const std::string& message)>;
void set_crash_reporter(CrashReporter reporter);

// The calling thread's call stack, one frame a line.
std::string current_call_stack();

}  // namespace vexa::base
