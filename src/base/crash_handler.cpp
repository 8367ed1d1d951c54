#include "base/crash_handler.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "base/exit_code.h"

namespace vexa::base {

namespace {

constexpr int k_panic_exit = static_cast<int>(ExitCode::panic);
constexpr auto k_reporter_limit = std::chrono::seconds(10);
constexpr int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::mutex g_reporter_mutex;
CrashReporter g_reporter;
// Set by the first thread that reports a crash; any other waits for the process to end.
std::atomic_flag g_crashing = ATOMIC_FLAG_INIT;

void write_text(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

const char* signal_abbreviation(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a fatal signal";
  }
}

// Only async-signal-safe calls: write, backtrace_symbols_fd (libgcc is loaded at installation)
// and _exit.
void on_fatal_signal(int signal, siginfo_t*, void*) {
  if (g_crashing.test_and_set()) wait_for_the_end();
  write_text("unexpected vexa panic: fatal signal ");
  write_text(signal_abbreviation(signal));
  write_text("\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  ::_exit(k_panic_exit);
}

std::string uncaught_exception_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate was called without an exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

[[noreturn]] void on_terminate() {
  if (g_crashing.test_and_set()) wait_for_the_end();
  const std::string message = "unexpected vexa panic: " + uncaught_exception_text() + "\n" + current_call_stack();
  CrashReporter reporter;
  {
    std::lock_guard lock(g_reporter_mutex);
    reporter = g_reporter;
  }
  if (reporter) {
    try {
      // The reporter may wait for a lock the failing thread still holds: it gets a time limit.
      std::thread([] {
        std::this_thread::sleep_for(k_reporter_limit);
        ::_exit(k_panic_exit);
      }).detach();
      reporter(message);
    } catch (...) {
      write_text(message.c_str());
    }
  } else {
    write_text(message.c_str());
  }
  ::_exit(k_panic_exit);
}

// Big enough for the handler's frames and backtrace.
constexpr std::size_t k_signal_stack_size = 64 * 1024;

void install_alternate_signal_stack() {
  // The main thread's: leaked, it serves until the process ends.
  stack_t stack{};
  stack.ss_sp = std::malloc(k_signal_stack_size);
  if (stack.ss_sp == nullptr) return;
  stack.ss_size = k_signal_stack_size;
  ::sigaltstack(&stack, nullptr);
}

// A thread's own signal stack, switched off and freed when the thread ends.
class ThreadSignalStack {
 public:
  ThreadSignalStack() : m_memory(std::malloc(k_signal_stack_size)) {
    if (m_memory == nullptr) return;
    stack_t stack{};
    stack.ss_sp = m_memory;
    stack.ss_size = k_signal_stack_size;
    if (::sigaltstack(&stack, nullptr) != 0) {
      std::free(m_memory);
      m_memory = nullptr;
    }
  }
  ~ThreadSignalStack() {
    if (m_memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(m_memory);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* m_memory;
};

}  // namespace

void install_thread_signal_stack() { thread_local ThreadSignalStack stack; }

void install_crash_handlers() {
  std::set_terminate(on_terminate);
  // The first backtrace loads libgcc; after this one, the signal handler's call does not allocate.
  void* frame = nullptr;
  ::backtrace(&frame, 1);
  install_alternate_signal_stack();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : k_fatal_signals) ::sigaction(signal, &action, nullptr);
}

void set_crash_reporter(CrashReporter reporter) {
  std::lock_guard lock(g_reporter_mutex);
  g_reporter = std::move(reporter);
}

std::string current_call_stack() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int index = 0; symbols != nullptr && index < count; ++index) {
    text += symbols[index];
    text += '\n';
  }
  std::free(symbols);
  return text;
}

}  // namespace vexa::base
