#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "grpc/grpc_connection.h"
#include "grpc/proto_definitions.h"
#include "js/engine/binding.h"
#include "js/modules/grpc/grpc_params.h"
#include "js/modules/grpc/module_shared.h"

namespace vexa::js::modules::grpc {

// The script's Client: service definitions loaded in the init stage, one connection made in the
// VU stage, and the calls over it. It belongs to one VU and is used on its thread only.
class ScriptClient {
 public:
  ScriptClient(VU& vu, std::shared_ptr<ModuleShared> shared);

  static void bind(ClassBuilder<ScriptClient>& builder) {
    builder.name("Client")
        .method<&ScriptClient::load>("load")
        .method<&ScriptClient::load_protoset>("loadProtoset")
        .method<&ScriptClient::connect>("connect")
        .method<&ScriptClient::invoke>("invoke")
        .method<&ScriptClient::async_invoke>("asyncInvoke")
        .method<&ScriptClient::health_check>("healthCheck")
        .method<&ScriptClient::close>("close");
  }

  base::Result<v8::Local<v8::Value>> load(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> load_protoset(JsLock& js, const Arguments& arguments);
  base::Result<bool> connect(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> invoke(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> async_invoke(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> health_check(JsLock& js, const Arguments& arguments);
  void close();

  // For streams: the connection (null before connect), the definitions and the address.
  const std::shared_ptr<vexa::grpc::Connection>& connection() const { return m_connection; }
  const std::shared_ptr<vexa::grpc::ProtoDefinitions>& definitions() const { return m_definitions; }
  const std::string& address() const { return m_address; }
  // The known method of a name ("/" put in front when missing).
  base::Result<const vexa::grpc::MethodInfo*> method_of(const std::string& name) const;

 private:
  // A unary call ready to start.
  struct PreparedCall {
    const vexa::grpc::MethodInfo* method = nullptr;
    std::string request;
    CallParams params;
  };
  base::Result<PreparedCall> prepare_call(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> methods_value(JsLock& js, const std::vector<vexa::grpc::MethodInfo>& methods);
  // Parks the VU while the call runs.
  base::Result<vexa::grpc::CallOutcome> call_and_wait(JsLock& js, const std::string& method, std::string request,
                                                      vexa::grpc::CallSettings settings);
  // Adds the definitions the server describes through the reflection protocol.
  base::Status reflect(JsLock& js, const vexa::grpc::Metadata& metadata, base::Duration timeout);

  VU& m_vu;
  std::shared_ptr<ModuleShared> m_shared;
  std::shared_ptr<vexa::grpc::ProtoDefinitions> m_definitions;
  std::shared_ptr<vexa::grpc::Connection> m_connection;
  std::string m_address;
};

}  // namespace vexa::js::modules::grpc
