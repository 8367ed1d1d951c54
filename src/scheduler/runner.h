#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "config/options.h"
#include "metrics/sample_queue.h"

namespace vexa::scheduler {

class InitializedVu;

// What an executor hands a VU when it takes it for its scenario.
struct VuActivationParams {
  // Ends when the executor no longer wants this VU; a running iteration is then interrupted.
  base::Context run_context = base::Context::background();
  // Called once, on the VU's own task, after the activation ended and no iteration runs any more.
  std::function<void(std::shared_ptr<InitializedVu>)> deactivate_callback;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> tags;
  // The exported function to run; empty means "default".
  std::string exec;
  std::string scenario;
  // The next (local, global) iteration numbers of the scenario; may be empty.
  std::function<std::pair<std::uint64_t, std::uint64_t>()> next_iteration_counters;
};

// The outcome of one iteration as an executor sees it.
struct IterationOutcome {
  // Empty when the iteration returned normally.
  std::optional<base::Error> error;
};

// How an executor drives an active VU. Every hook runs on the VU's own task (its worker thread),
// between iterations, and must not block: it may read atomics, take short locks and post work.
struct IterationLoop {
  // Asked before each iteration: run one more?
  std::function<bool()> want_next;
  // Told after each iteration; answers whether the loop goes on.
  std::function<bool(const IterationOutcome&)> iteration_done;
  // Called once when the loop ended (want_next or iteration_done said no, or the activation ended).
  std::function<void()> finished;
};

// A VU lent to one scenario for the life of its activation.
class ActiveVu {
 public:
  virtual ~ActiveVu() = default;
  // Starts a loop of iterations on the VU's own task and returns at once. One loop at a time:
  // start the next only after the previous one's `finished` ran.
  virtual void run_iterations(IterationLoop loop) = 0;
};

// A VU that ran its init stage and waits in the pool of the execution state.
class InitializedVu : public std::enable_shared_from_this<InitializedVu> {
 public:
  virtual ~InitializedVu() = default;
  // The local VU number.
  virtual std::uint64_t id() const = 0;
  // Binds the VU to a scenario until params.run_context ends; callable from any thread.
  virtual std::shared_ptr<ActiveVu> activate(VuActivationParams params) = 0;
};

// The script side of a run as the scheduler and executors see it.
class Runner {
 public:
  virtual ~Runner() = default;

  virtual config::Options options() const = 0;
  virtual base::Status set_options(config::Options options) = 0;
  // Whether the name is an exported function of the script.
  virtual bool is_executable(std::string_view exported_name) const = 0;

  // Makes and initialises one VU; blocks the calling thread (never a VU worker) until it is ready.
  // `samples` may live only for the call: the VU keeps its own handle on the queue.
  virtual base::Result<std::shared_ptr<InitializedVu>> new_vu(const base::Context& context, std::uint64_t local_id,
                                                              std::uint64_t global_id,
                                                              metrics::SampleQueue& samples) = 0;

  virtual base::Status setup(const base::Context& context, metrics::SampleQueue& samples) = 0;
  virtual base::Status teardown(const base::Context& context, metrics::SampleQueue& samples) = 0;
  // The JSON text of setup's result; empty when setup returned undefined or did not run.
  virtual std::optional<std::string> setup_data() const = 0;
  virtual void set_setup_data(std::optional<std::string> json) = 0;
};

}  // namespace vexa::scheduler
