#include "base/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vexa::base {
namespace {

// Each case runs in a child process: the handlers are installed there and the child crashes.
class CrashHandlerDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

volatile bool g_keep_recursing = true;

// Recurses until the stack runs out; the volatile frame keeps it from becoming a loop.
int exhaust_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_keep_recursing) return frame[0];
  return exhaust_stack(depth + 1) + frame[0];
}

// An exception that escapes a thread ends the process with 109 and names the exception.
TEST_F(CrashHandlerDeathTest, UncaughtExceptionOnAThread) {
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::thread([] { throw std::runtime_error("boom on a worker"); }).join();
      },
      ::testing::ExitedWithCode(109), "unexpected vexa panic: boom on a worker\n");
}

// Each fatal signal ends the process with 109 and names the signal, whichever thread takes it.
TEST_F(CrashHandlerDeathTest, FatalSignals) {
  for (auto [signal, name] : std::vector<std::pair<int, std::string>>{
           {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}}) {
    EXPECT_EXIT(
        {
          install_crash_handlers();
          std::thread([signal] { ::raise(signal); }).join();
        },
        ::testing::ExitedWithCode(109), "unexpected vexa panic: fatal signal " + name + "\n")
        << name;
  }
}

// abort() (a failed assertion, the script engine's fatal errors) is reported, not a bare abort.
TEST_F(CrashHandlerDeathTest, Abort) {
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::abort();
      },
      ::testing::ExitedWithCode(109), "unexpected vexa panic: fatal signal SIGABRT");
}

// A stack overflow of the main thread is reported from the alternate signal stack.
TEST_F(CrashHandlerDeathTest, MainThreadStackOverflow) {
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::printf("%d\n", exhaust_stack(0));
      },
      ::testing::ExitedWithCode(109), "unexpected vexa panic: fatal signal SIGSEGV");
}

// A thread that set up its own signal stack has its stack overflow reported too.
TEST_F(CrashHandlerDeathTest, ThreadStackOverflow) {
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::thread([] {
          install_thread_signal_stack();
          std::printf("%d\n", exhaust_stack(0));
        }).join();
      },
      ::testing::ExitedWithCode(109), "unexpected vexa panic: fatal signal SIGSEGV");
}

// With a reporter set, an uncaught exception's message and call stack go to it; the process still ends with 109.
TEST_F(CrashHandlerDeathTest, ReporterReceivesTheMessage) {
  EXPECT_EXIT(
      {
        install_crash_handlers();
        set_crash_reporter([](const std::string& message) {
          const std::string line = "reported: " + message.substr(0, message.find('\n')) + "\n";
          std::fputs(line.c_str(), stderr);
          std::fflush(stderr);
        });
        std::thread([] { throw 42; }).join();
      },
      ::testing::ExitedWithCode(109), "reported: unexpected vexa panic: an exception of an unknown type\n");
}

}  // namespace
}  // namespace vexa::base
