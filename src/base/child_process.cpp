/*
 * Starts a program with posix_spawnp, feeds its standard input and collects both outputs through
 * three pipes, then reaps it and reports its status. One poll loop serves all the pipes, so
 * neither side can stall the other on a full pipe. Small owner types close descriptors, release
 * spawn settings and restore the signal mask on every way out. Once the child runs, each step that
 * waits also respects the optional deadline, and running out of time kills and reaps the child.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/message_format.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vexa::base {
namespace {

// The system's reason in lower case, like the rest of our messages.
std::string reason_text(int error_number) {
  std::string reason = std::generic_category().message(error_number);
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// Both ends of a pipe, closed when this goes out of scope.
struct Pipe {
  int read_end = -1;
  int write_end = -1;

  Pipe() = default;
  // A copy would close the same descriptor numbers a second time, perhaps after they had been
  // reused for something else.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  bool open() {
    int ends[2];
    // Close-on-exec, so that children started by other threads never inherit our ends.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end = ends[0];
    write_end = ends[1];
    return true;
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    // -1 marks the end as closed, which makes a second close harmless and lets the poll loop skip
    // the stream.
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Ties the init and destroy calls of the two spawn objects together, so that early returns release
// them too. Not copyable, since both copies would destroy the same objects.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&m_actions);
    ::posix_spawnattr_init(&m_attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&m_actions);
    ::posix_spawnattr_destroy(&m_attributes);
  }
  posix_spawn_file_actions_t* actions() { return &m_actions; }
  posix_spawnattr_t* attributes() { return &m_attributes; }

 private:
  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attributes;
};

// Blocks SIGPIPE on this thread while writing to the child, so that a child that stops reading
// gives EPIPE instead of ending this process; a SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe_set);
    sigaddset(&m_pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembers a SIGPIPE that was pending beforehand, so that the destructor does not swallow a
    // signal that our writes did not cause.
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe_set, &m_previous);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (!m_was_pending) {
      const timespec no_wait{};
      // Must come before the mask is restored, or the pending signal would be delivered then. The
      // zero timeout ends the loop as soon as none is left.
      while (sigtimedwait(&m_pipe_set, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }

 private:
  sigset_t m_pipe_set;
  sigset_t m_previous;
  bool m_was_pending = false;
};

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    const std::string_view name = variable.substr(0, variable.find('='));
    // Inherited variables that are overridden are left out instead of being listed twice:
    // PATH=/bin with an extra PATH of /opt yields just PATH=/opt.
    if (!extra.contains(std::string(name))) variables.emplace_back(variable);
  }
  for (const auto& [name, value] : extra) variables.push_back(name + "=" + value);
  return variables;
}

// Builds the null-terminated array that the spawn call expects. The pointers borrow from the given
// strings, which must outlive them and stay unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A child killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 255;
}

int wait_for(pid_t pid) {
  int wait_status = 0;
  // A signal handler may interrupt the wait; stopping there would leave the child unreaped.
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return wait_status;
}

}  // namespace

Result<ChildResult> run_child_process(const std::vector<std::string>& argv, std::string_view stdin_text,
                                      const ChildOptions& options) {
  if (argv.empty() || argv.front().empty()) return fail("could not start a child process: no program given");
  const std::string& program = argv.front();

  Pipe input, output, errors;
  if (!input.open() || !output.open() || !errors.open()) {
    return fail(format_message("could not start %q: %s", {program, reason_text(errno)}));
  }

  // The copies made on descriptors 0, 1 and 2 lose close-on-exec and survive into the program,
  // while the original pipe ends close at exec.
  SpawnSetup setup;
  ::posix_spawn_file_actions_adddup2(setup.actions(), input.read_end, STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(setup.actions(), output.write_end, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(setup.actions(), errors.write_end, STDERR_FILENO);
  // Descriptors that others opened without close-on-exec (sockets, log files) stay with us.
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  // The child starts with no blocked signals and default SIGPIPE handling, whatever this thread
  // or process has set up for itself.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigmask(setup.attributes(), &no_signals);
  ::posix_spawnattr_setsigdefault(setup.attributes(), &default_signals);
  ::posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Copied because the spawn call wants pointers to non-const characters.
  std::vector<std::string> arguments = argv;
  std::vector<char*> argument_pointers = pointers_to(arguments);
  std::vector<std::string> environment = child_environment(options.extra_environment);
  std::vector<char*> environment_pointers = pointers_to(environment);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                         argument_pointers.data(), environment_pointers.data());
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawn_error != 0) return fail(format_message("could not start %q: %s", {program, reason_text(spawn_error)}));
  // The child's ends must be closed here: while this process held a write end, reading the outputs
  // would never reach end of file.
  input.close_read();
  output.close_write();
  errors.close_write();

  // With blocking descriptors, writing a large input could hang while the child waits for us to
  // drain its output.
  for (int descriptor : {input.write_end, output.read_end, errors.read_end}) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
  }
  // With nothing to send, the child gets end of file at once; the loop closes the input only after
  // a write.
  if (stdin_text.empty()) input.close_write();

  using SteadyClock = std::chrono::steady_clock;
  // A timeout of centuries is the same as none, and must not overflow the time point.
  constexpr Duration k_longest_timeout = std::chrono::hours(24 * 365 * 100);
  const std::optional<SteadyClock::time_point> deadline =
      options.timeout ? std::optional(SteadyClock::now() + std::min(*options.timeout, k_longest_timeout))
                      : std::nullopt;
  auto timed_out = [&] {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short, and it keeps the child from lingering as a
    // zombie.
    wait_for(pid);
    return fail(Error(format_message("%q did not finish within %v", {program, *options.timeout}),
                      ErrorKind::deadline_exceeded));
  };

  ChildResult result;
  {
    SigpipeBlock sigpipe_block;
    std::array<char, 64 * 1024> buffer;
    // Runs until all three streams are closed, not until the child exits: another process that
    // inherited its outputs keeps the loop going.
    while (input.write_end >= 0 || output.read_end >= 0 || errors.read_end >= 0) {
      int wait_milliseconds = -1;
      if (deadline) {
        // Rounded up, so that 0.3 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
        if (left.count() <= 0) return timed_out();
        // The cap keeps the value within int. With five minutes left, poll waits at most 60
        // seconds and the remainder is worked out afresh.
        wait_milliseconds = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      }
      std::array<pollfd, 3> polled{{
          {input.write_end, POLLOUT, 0},
          {output.read_end, POLLIN, 0},
          {errors.read_end, POLLIN, 0},
      }};
      // poll ignores negative descriptors, so finished streams simply drop out.
      const int ready = ::poll(polled.data(), polled.size(), wait_milliseconds);
      if (ready < 0) {
        if (errno == EINTR) continue;
        // Saved first, because kill and waitpid may overwrite errno.
        const int poll_error = errno;
        ::kill(pid, SIGKILL);
        wait_for(pid);
        return fail(format_message("running %q: %s", {program, reason_text(poll_error)}));
      }

      // Any event counts, errors and hang-ups included; the write that follows then reports the
      // actual cause.
      if (polled[0].revents != 0) {
        const ssize_t written = ::write(input.write_end, stdin_text.data(), stdin_text.size());
        // A pipe may take only part of the text; the view moves on and the rest goes out in later
        // rounds.
        if (written > 0) stdin_text.remove_prefix(static_cast<std::size_t>(written));
        // A child that closed its input (EPIPE) just does not get the rest.
        if (stdin_text.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) input.close_write();
      }
      // The indices 1 and 2 match the positions of the two outputs in the polled array.
      for (auto [index, pipe, text] :
           {std::tuple{1, &output, &result.stdout_text}, std::tuple{2, &errors, &result.stderr_text}}) {
        if (polled[static_cast<std::size_t>(index)].revents == 0) continue;
        const ssize_t count = ::read(pipe->read_end, buffer.data(), buffer.size());
        if (count > 0) {
          text->append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
          // Reached at end of file or on a lasting read error; what was collected before is kept.
          pipe->close_read();
        }
      }
    }
  }

  // Both outputs are closed, so the child is normally gone or about to be.
  if (!deadline) {
    result.exit_status = status_of(wait_for(pid));
    return result;
  }
  // A child can close its outputs and still run on. As waitpid has no timeout, it is asked every 5
  // ms without blocking.
  while (true) {
    int wait_status = 0;
    const pid_t waited = ::waitpid(pid, &wait_status, WNOHANG);
    if (waited == pid) {
      result.exit_status = status_of(wait_status);
      return result;
    }
    if (waited < 0 && errno != EINTR) return fail(format_message("running %q: %s", {program, reason_text(errno)}));
    // Checked after waitpid, so a child that has already finished is reported as finished even
    // when the deadline has passed.
    if (SteadyClock::now() >= *deadline) return timed_out();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vexa::base
