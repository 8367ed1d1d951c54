#include "js/modules/grpc/script_client.h"

#include <optional>
#include <utility>

#include "base/background_work.h"
#include "base/message_format.h"
#include "grpc/reflection_client.h"
#include "js/engine/event_loop.h"
#include "js/engine/module_helpers.h"
#include "js/engine/vu_fiber.h"
#include "js/modules/grpc/call_metrics.h"
#include "js/modules/grpc/call_values.h"
#include "js/modules/grpc/connect_settings.h"
#include "js/run/init_environment.h"
#include "loader/file_path.h"
#include "loader/url.h"

namespace vexa::js::modules::grpc {

namespace {

constexpr std::string_view k_file_prefix = "file://";
constexpr auto k_default_invoke_timeout = std::chrono::seconds(120);
constexpr std::string_view k_health_check_method = "/grpc.health.v1.Health/Check";

std::string without_file_prefix(std::string_view path) {
  if (path.starts_with(k_file_prefix)) path.remove_prefix(k_file_prefix.size());
  return std::string(path);
}

// The file system and working directory of the init stage.
struct InitFiles {
  std::shared_ptr<base::FileSystem> file_system;
  std::string working_directory;
};

base::Result<InitFiles> init_files(const VU& vu, std::string_view function) {
  if (vu.state() != nullptr) {
    return base::fail(InitContextError(base::format_message("%s must be called in the init context", function)));
  }
  const InitEnvironment* environment = vu.init_environment();
  if (environment == nullptr) return base::fail("missing init environment");
  InitFiles files;
  if (environment->file_systems != nullptr) {
    if (auto found = environment->file_systems->find("file"); found != environment->file_systems->end()) {
      files.file_system = found->second;
    }
  }
  if (!files.file_system) return base::fail("missing init environment");
  auto directory = loader::parse_url(environment->working_directory_url);
  if (!directory) return base::fail(directory.error());
  auto path = directory->unescaped_path();
  if (!path) return base::fail(path.error());
  files.working_directory = *path;
  return files;
}

vexa::grpc::CallSettings call_settings(const CallParams& params, std::optional<base::Duration> timeout) {
  vexa::grpc::CallSettings settings;
  settings.metadata = params.metadata;
  if (timeout) settings.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout);
  return settings;
}

// The health-checking protocol's messages are small enough to write and read by hand.
std::string health_check_request(std::string_view service) {
  std::string wire;
  if (service.empty()) return wire;
  wire.push_back(0x0a);
  std::size_t length = service.size();
  while (length >= 0x80) {
    wire.push_back(static_cast<char>((length & 0x7f) | 0x80));
    length >>= 7;
  }
  wire.push_back(static_cast<char>(length));
  wire.append(service);
  return wire;
}

std::int64_t health_check_status(std::string_view wire) {
  // Field 1 (varint) is the only one the response has.
  if (wire.size() >= 2 && wire[0] == 0x08) return static_cast<unsigned char>(wire[1]) & 0x7f;
  return 0;
}

}  // namespace

ScriptClient::ScriptClient(VU& vu, std::shared_ptr<ModuleShared> shared)
    : m_vu(vu), m_shared(std::move(shared)), m_definitions(std::make_shared<vexa::grpc::ProtoDefinitions>()) {}

base::Result<v8::Local<v8::Value>> ScriptClient::methods_value(JsLock& js,
                                                               const std::vector<vexa::grpc::MethodInfo>& methods) {
  v8::Local<v8::Array> list = v8::Array::New(js.isolate, static_cast<int>(methods.size()));
  for (std::size_t i = 0; i < methods.size(); ++i) {
    v8::Local<v8::Object> info = v8::Object::New(js.isolate);
    VEXA_TRY(set_property(js, info, "package", js.string(methods[i].package)));
    VEXA_TRY(set_property(js, info, "service", js.string(methods[i].service)));
    VEXA_TRY(set_property(js, info, "full_method", js.string(methods[i].full_method)));
    if (list->Set(js.context, static_cast<std::uint32_t>(i), info).IsNothing()) return base::fail(exception_pending());
  }
  return v8::Local<v8::Value>(list);
}

base::Result<v8::Local<v8::Value>> ScriptClient::load(JsLock& js, const Arguments& arguments) {
  auto files = init_files(m_vu, "load");
  if (!files) return base::fail(files.error());
  std::vector<std::string> import_paths;
  v8::Local<v8::Value> paths = arguments.at(0);
  if (paths->IsArray()) {
    v8::Local<v8::Array> list = paths.As<v8::Array>();
    for (std::uint32_t i = 0; i < list->Length(); ++i) {
      v8::Local<v8::Value> element;
      if (!list->Get(js.context, i).ToLocal(&element)) return base::fail(exception_pending());
      import_paths.push_back(loader::abs(files->working_directory, without_file_prefix(js.text(element))));
    }
  } else if (!paths->IsNullOrUndefined()) {
    return base::fail("importPaths must be an array of texts");
  }
  if (import_paths.empty()) import_paths.push_back(files->working_directory);
  std::vector<std::string> names;
  for (int i = 1; i < arguments.count(); ++i) names.push_back(without_file_prefix(js.text(arguments.at(i))));
  auto file_system = files->file_system;
  auto methods = m_definitions->load_proto_files(
      import_paths, names, [&](const std::string& path) { return file_system->read_file(loader::abs("/", path)); });
  if (!methods) return base::fail(methods.error());
  return methods_value(js, *methods);
}

base::Result<v8::Local<v8::Value>> ScriptClient::load_protoset(JsLock& js, const Arguments& arguments) {
  auto files = init_files(m_vu, "loadProtoset");
  if (!files) return base::fail(files.error());
  const std::string path = loader::abs(files->working_directory, without_file_prefix(js.text(arguments.at(0))));
  auto content = files->file_system->read_file(path);
  if (!content) return base::fail(base::format_message("couldn't open protoset: %w", content.error()));
  auto methods = m_definitions->add_file_set(*content);
  if (!methods) {
    return base::fail(base::format_message("couldn't unmarshal protoset file %s: %w", path, methods.error()));
  }
  return methods_value(js, *methods);
}

base::Result<bool> ScriptClient::connect(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr) {
    return base::fail(InitContextError("connecting to a gRPC server in the init context is not supported"));
  }
  const std::string address = js.text(arguments.at(0));
  auto params = read_connect_params(js, arguments.at(1));
  if (!params) return base::fail(wrapped_error("invalid grpc.connect() parameters", params.error()));
  auto resolver = m_shared->resolver(state->options);
  if (!resolver) return base::fail(resolver.error());
  auto plan = connect_plan(*state, std::move(*resolver), address, *params);
  if (!plan) return base::fail(plan.error());
  for (const auto& [option, reason] : plan->options_not_applied) {
    if (state->logger != nullptr && m_shared->first_time("not applied: " + option)) {
      state->logger->warning(base::format_message("the %s option does not apply to gRPC: %s", option, reason));
    }
  }

  auto result = std::make_shared<std::optional<base::Result<std::shared_ptr<vexa::grpc::Connection>>>>();
  auto arm = [&](ParkToken token) {
    auto shared_token = std::make_shared<ParkToken>(std::move(token));
    base::run_in_background([plan = std::move(*plan), result, shared_token] {
      *result = dial_planned(plan);
      std::move(*shared_token).resume();
    });
  };
  if (park(js, arm) == ParkResult::terminated || !*result) return base::fail(exception_pending());
  if (!**result) return base::fail((**result).error());
  m_connection = std::move(***result);
  m_address = address;
  if (params->reflect) VEXA_TRY(reflect(js, params->reflect_metadata, params->timeout));
  return true;
}

base::Status ScriptClient::reflect(JsLock& js, const vexa::grpc::Metadata& metadata, base::Duration timeout) {
  auto result = std::make_shared<std::optional<base::Result<std::string>>>();
  auto outcome = std::make_shared<std::optional<vexa::grpc::CallOutcome>>();
  auto arm = [&](ParkToken token) {
    auto shared_token = std::make_shared<ParkToken>(std::move(token));
    base::run_in_background([connection = m_connection, metadata, result, outcome, shared_token,
                             timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout)] {
      *result = vexa::grpc::reflected_definitions(*connection, metadata, timeout, *outcome);
      std::move(*shared_token).resume();
    });
  };
  if (park(js, arm) == ParkResult::terminated || !*result) return base::fail(exception_pending());
  // The reflection call is measured like any other, with the VU's current tags.
  if (VuState* state = m_vu.state(); state != nullptr && *outcome) {
    auto [tags, metadata_values] = state->tags.current_values();
    count_transferred_bytes(*state, **outcome);
    push_request_duration(m_vu, *state, metrics::TagsAndMeta{tags, nullptr}, **outcome);
  }
  if (!**result) return base::fail((**result).error());
  auto methods = m_definitions->add_file_set(***result);
  if (!methods) return base::fail(base::format_message("can't convert method info: %w", methods.error()));
  return {};
}

base::Result<const vexa::grpc::MethodInfo*> ScriptClient::method_of(const std::string& name) const {
  if (name.empty()) return base::fail("method to invoke cannot be empty");
  const std::string full = name.starts_with('/') ? name : "/" + name;
  const vexa::grpc::MethodInfo* method = m_definitions->find_method(full);
  if (method == nullptr) return base::fail(base::format_message("method %q not found in file descriptors", full));
  return method;
}

base::Result<ScriptClient::PreparedCall> ScriptClient::prepare_call(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr) {
    return base::fail(InitContextError("invoking RPC methods in the init context is not supported"));
  }
  if (!m_connection) return base::fail("no gRPC connection, you must call connect first");
  PreparedCall call;
  auto method = method_of(js.text(arguments.at(0)));
  if (!method) return base::fail(method.error());
  call.method = *method;
  auto [tags, metadata] = state->tags.current_values();
  metrics::TagsAndMeta current{tags, metadata ? std::make_shared<metrics::Metadata>(*metadata) : nullptr};
  auto params = read_call_params(js, arguments.at(2), std::move(current));
  if (!params) return base::fail(wrapped_error("invalid GRPC's client.invoke() parameters", params.error()));
  call.params = std::move(*params);
  if (call.params.timeout == base::Duration::zero()) call.params.timeout = k_default_invoke_timeout;
  if (arguments.at(1)->IsNullOrUndefined()) return base::fail("request cannot be nil");
  auto json = request_json(js, arguments.at(1));
  if (!json) return base::fail(json.error());
  add_call_tags(*state, call.params.tags_and_meta, m_address, call.method->full_method);
  if (json->empty()) return base::fail("request message is required");
  auto wire = m_definitions->request_from_json(*call.method, *json);
  if (!wire) {
    return base::fail(base::format_message("unable to serialise request object to protocol buffer: %w", wire.error()));
  }
  call.request = std::move(*wire);
  return call;
}

base::Result<vexa::grpc::CallOutcome> ScriptClient::call_and_wait(JsLock& js, const std::string& method,
                                                                  std::string request,
                                                                  vexa::grpc::CallSettings settings) {
  auto result = std::make_shared<std::optional<vexa::grpc::CallOutcome>>();
  auto arm = [&](ParkToken token) {
    auto shared_token = std::make_shared<ParkToken>(std::move(token));
    m_connection->unary_call(method, std::move(request), std::move(settings),
                             [result, shared_token](vexa::grpc::CallOutcome outcome) {
                               *result = std::move(outcome);
                               std::move(*shared_token).resume();
                             });
  };
  if (park(js, arm) == ParkResult::terminated || !*result) return base::fail(exception_pending());
  return std::move(**result);
}

base::Result<v8::Local<v8::Value>> ScriptClient::invoke(JsLock& js, const Arguments& arguments) {
  auto call = prepare_call(js, arguments);
  if (!call) return base::fail(call.error());
  auto outcome = call_and_wait(js, call->method->full_method, std::move(call->request),
                               call_settings(call->params, call->params.timeout));
  if (!outcome) return base::fail(outcome.error());
  if (VuState* state = m_vu.state()) {
    count_transferred_bytes(*state, *outcome);
    push_request_duration(m_vu, *state, call->params.tags_and_meta, *outcome);
  }
  return invoke_response_value(js, *m_definitions, *call->method, *outcome, call->params.discard_response_message);
}

base::Result<v8::Local<v8::Value>> ScriptClient::async_invoke(JsLock& js, const Arguments& arguments) {
  EventLoop* loop = EventLoop::from(js.context);
  if (loop == nullptr) return base::fail("asyncInvoke needs the VU's event loop");
  PromiseSettlers settlers;
  auto promise = new_promise(js, *loop, &settlers);
  if (!promise) return base::fail(promise.error());
  auto call = prepare_call(js, arguments);
  if (!call) {
    if (is_exception_pending(call.error())) return base::fail(call.error());
    settlers.reject([message = call.error().message()](JsLock& js) -> v8::Local<v8::Value> {
      return v8::Exception::Error(js.string(message));
    });
    return v8::Local<v8::Value>(*promise);
  }
  // The response is made on the VU's thread, from what the completion hands over.
  auto definitions = m_definitions;
  VU* vu = &m_vu;
  const vexa::grpc::MethodInfo method = *call->method;
  auto tags = call->params.tags_and_meta;
  const bool discard = call->params.discard_response_message;
  m_connection->unary_call(method.full_method, std::move(call->request),
                           call_settings(call->params, call->params.timeout),
                           [settlers, definitions, vu, method, tags, discard](vexa::grpc::CallOutcome outcome) {
                             settlers.resolve([definitions, vu, method, tags, discard,
                                               outcome = std::move(outcome)](JsLock& js) -> v8::Local<v8::Value> {
                               if (VuState* state = vu->state()) {
                                 count_transferred_bytes(*state, outcome);
                                 push_request_duration(*vu, *state, tags, outcome);
                               }
                               auto value = invoke_response_value(js, *definitions, method, outcome, discard);
                               if (!value) {
                                 if (is_exception_pending(value.error())) return v8::Undefined(js.isolate);
                                 return v8::Exception::Error(js.string(value.error().message()));
                               }
                               return *value;
                             });
                           });
  return v8::Local<v8::Value>(*promise);
}

base::Result<v8::Local<v8::Value>> ScriptClient::health_check(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr) return base::fail(InitContextError("health checks in the init context are not supported"));
  if (!m_connection) return base::fail("no gRPC connection, you must call connect first");
  const std::string service = arguments.at(0)->IsNullOrUndefined() ? std::string() : js.text(arguments.at(0));
  auto outcome = call_and_wait(js, std::string(k_health_check_method), health_check_request(service), {});
  if (!outcome) return base::fail(outcome.error());
  auto [tags, metadata] = state->tags.current_values();
  count_transferred_bytes(*state, *outcome);
  push_request_duration(m_vu, *state, metrics::TagsAndMeta{tags, nullptr}, *outcome);
  if (outcome->status_code != 0) {
    return base::fail(
        base::format_message("rpc error: code = %d desc = %s", outcome->status_code, outcome->status_message));
  }
  v8::Local<v8::Object> response = v8::Object::New(js.isolate);
  VEXA_TRY(set_property(js, response, "status",
                        v8::Number::New(js.isolate, static_cast<double>(health_check_status(outcome->response)))));
  return v8::Local<v8::Value>(response);
}

void ScriptClient::close() { m_connection.reset(); }

}  // namespace vexa::js::modules::grpc
