// The floor under vexa's gRPC path: unary calls of /vexa.test.Echo/Unary on gRPC C++'s generic
// stub and callback API, with no script engine and no message mapping, keeping a number of calls
// in flight for a duration, on one channel or (as vexa's VUs, each with its own connection) on a
// channel per call in flight. Prints the numbers of calls that succeeded and failed.
//   vexa_grpc_floor_client ADDRESS CONCURRENCY SECONDS [one-channel|channel-per-call]
#include <absl/synchronization/mutex.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// vexa.test.Point{x: 1, name: "bench", values: [1, 2, 3]}, as the other clients send it.
const std::string k_request("\x09\x00\x00\x00\x00\x00\x00\xf0\x3f\x12\x05\x62\x65\x6e\x63\x68\x1a\x03\x01\x02\x03", 21);

struct Loop {
  Clock::time_point end;
  std::atomic<long> succeeded{0};
  std::atomic<long> failed{0};
  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;

  void start_call(grpc::GenericStub* stub) {
    struct Call {
      grpc::ClientContext context;
      grpc::ByteBuffer request;
      grpc::ByteBuffer response;
    };
    auto call = std::make_shared<Call>();
    grpc::Slice slice(k_request);
    call->request = grpc::ByteBuffer(&slice, 1);
    stub->UnaryCall(&call->context, "/vexa.test.Echo/Unary", grpc::StubOptions(), &call->request, &call->response,
                    [this, stub, call](const grpc::Status& status) {
                      (status.ok() ? succeeded : failed)++;
                      if (Clock::now() < end) {
                        start_call(stub);
                        return;
                      }
                      std::lock_guard lock(mutex);
                      if (--running == 0) finished.notify_all();
                    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: vexa_grpc_floor_client ADDRESS CONCURRENCY SECONDS [one-channel|channel-per-call]\n";
    return 2;
  }
  // As vexa does: the packaged abseil's lock-order checks are a debugging aid.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  const int concurrency = std::stoi(argv[2]);
  const bool channel_per_call = argc == 5 && std::string(argv[4]) == "channel-per-call";
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
  for (int i = 0; i < (channel_per_call ? concurrency : 1); ++i) {
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel =
        grpc::CreateCustomChannel(std::string("ipv4:") + argv[1], grpc::InsecureChannelCredentials(), arguments);
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
      std::cerr << "cannot connect to " << argv[1] << "\n";
      return 1;
    }
    stubs.push_back(std::make_unique<grpc::GenericStub>(channel));
  }
  Loop loop;
  loop.end = Clock::now() + std::chrono::seconds(std::stoi(argv[3]));
  loop.running = concurrency;
  for (int i = 0; i < concurrency; ++i) loop.start_call(stubs[i % stubs.size()].get());
  std::unique_lock lock(loop.mutex);
  loop.finished.wait(lock, [&] { return loop.running == 0; });
  std::cout << loop.succeeded.load() << " " << loop.failed.load() << std::endl;
  return loop.failed.load() == 0 ? 0 : 1;
}
