#include "js/modules/grpc/grpc_module.h"

#include <optional>
#include <utility>

#include "js/engine/binding.h"
#include "js/modules/grpc/script_client.h"
#include "js/modules/grpc/script_stream.h"

namespace vexa::js::modules {

namespace {

// The gRPC status codes and the health-checking protocol's serving states.
constexpr std::pair<const char*, int> k_constants[] = {
    {"StatusOK", 0},
    {"StatusCanceled", 1},
    {"StatusUnknown", 2},
    {"StatusInvalidArgument", 3},
    {"StatusDeadlineExceeded", 4},
    {"StatusNotFound", 5},
    {"StatusAlreadyExists", 6},
    {"StatusPermissionDenied", 7},
    {"StatusResourceExhausted", 8},
    {"StatusFailedPrecondition", 9},
    {"StatusAborted", 10},
    {"StatusOutOfRange", 11},
    {"StatusUnimplemented", 12},
    {"StatusInternal", 13},
    {"StatusUnavailable", 14},
    {"StatusDataLoss", 15},
    {"StatusUnauthenticated", 16},
    {"HealthCheckUnknown", 0},
    {"HealthCheckServing", 1},
    {"HealthCheckNotServing", 2},
    {"HealthCheckServiceUnkown", 3},
};

class GrpcInstance final : public Instance {
 public:
  GrpcInstance(VU& vu, std::shared_ptr<grpc::ModuleShared> shared, base::Result<grpc::StreamMetrics> metrics)
      : m_vu(vu), m_shared(std::move(shared)), m_metrics(std::move(metrics)) {}
  // Streams still running end with the runtime.
  ~GrpcInstance() override {
    for (const auto& weak : m_streams) {
      if (auto stream = weak.lock()) stream->abandon();
    }
  }

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&GrpcInstance::new_client>("Client", this, {.length = 0, .construct = Construct::allow})
        .function<&GrpcInstance::new_stream>("Stream", this, {.length = 3, .construct = Construct::allow});
    for (const auto& [name, value] : k_constants) builder.value(name, v8::Integer::New(js.isolate, value));
    Exports exports = builder.build(js);
    exports.default_export.Clear();
    return exports;
  }

 private:
  base::Result<v8::Local<v8::Value>> new_client(JsLock& js, const Arguments&) {
    if (!m_metrics) return base::fail(m_metrics.error());
    v8::Local<v8::Object> object;
    if (!wrap(js, std::make_shared<grpc::ScriptClient>(m_vu, m_shared), 0).ToLocal(&object)) {
      return base::fail(exception_pending());
    }
    return v8::Local<v8::Value>(object);
  }

  base::Result<v8::Local<v8::Value>> new_stream(JsLock& js, const Arguments& arguments) {
    if (!m_metrics) return base::fail(m_metrics.error());
    return grpc::new_script_stream(js, m_vu, *m_metrics, arguments, m_streams);
  }

  VU& m_vu;
  std::shared_ptr<grpc::ModuleShared> m_shared;
  base::Result<grpc::StreamMetrics> m_metrics;
  std::vector<std::weak_ptr<grpc::ScriptStream>> m_streams;
};

}  // namespace

std::unique_ptr<Instance> GrpcModule::new_module_instance(JsLock&, VU& vu) {
  m_shared->log_library_lines(vu);
  return std::make_unique<GrpcInstance>(vu, m_shared, grpc::register_stream_metrics(vu));
}

}  // namespace vexa::js::modules
