#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "grpc/grpc_connection.h"
#include "grpc/proto_definitions.h"
#include "js/engine/binding.h"
#include "js/modules/grpc/module_shared.h"
#include "js/modules/grpc/stream_task_queue.h"
#include "metrics/tags_and_meta.h"

namespace vexa::js::modules::grpc {

// The script's Stream: one streaming call whose events ("data", "error", "end") reach the
// script's handlers on the VU's event loop. It keeps itself alive, and the loop open, until the
// call has ended; everything but the gRPC events runs on the VU's thread.
class ScriptStream final : public std::enable_shared_from_this<ScriptStream> {
 public:
  enum class Event : std::uint8_t { data, error, end, status };

  ScriptStream(VU& vu, StreamMetrics metrics, std::shared_ptr<const vexa::grpc::ProtoDefinitions> definitions,
               vexa::grpc::MethodInfo method, metrics::TagsAndMeta tags, bool discard_messages);
  ~ScriptStream();

  static void bind(ClassBuilder<ScriptStream>& builder) {
    builder.name("Stream")
        .method<&ScriptStream::on>("on")
        .method<&ScriptStream::write>("write")
        .method<&ScriptStream::end>("end");
  }

  base::Status on(JsLock& js, const Arguments& arguments);
  base::Status write(JsLock& js, const Arguments& arguments);
  void end();

  // Opens the call on the connection; the stream then lives until it ends.
  base::Status begin(JsLock& js, vexa::grpc::Connection& connection, vexa::grpc::CallSettings settings);
  // Cancels a call still running and drops the handlers; the runtime is going away.
  void abandon();

 private:
  base::Status deliver_message(JsLock& js, const std::string& wire);
  base::Status finish(JsLock& js, const vexa::grpc::CallOutcome& outcome);
  // Ends the stream with an error (none: the end of the stream), calling the handlers.
  base::Status end_with(JsLock& js, std::optional<vexa::grpc::CallOutcome> failure);
  base::Status call_handlers(JsLock& js, Event event, v8::Local<v8::Value> value);
  v8::Local<v8::Object> timestamp(JsLock& js) const;
  void push_counter(metrics::Metric* metric) const;
  void release();

  VU& m_vu;
  StreamMetrics m_metrics;
  std::shared_ptr<const vexa::grpc::ProtoDefinitions> m_definitions;
  vexa::grpc::MethodInfo m_method;
  metrics::TagsAndMeta m_tags;
  bool m_discard_messages = false;
  std::shared_ptr<StreamTaskQueue> m_queue;
  std::shared_ptr<vexa::grpc::ClientStream> m_call;
  std::optional<base::Context::CallbackId> m_context_callback;
  // 1: open for writing, 2: writing finished.
  std::uint8_t m_writing_state = 1;
  bool m_done = false;
  bool m_cancelled_by_client = false;
  std::array<std::vector<v8::Global<v8::Function>>, 4> m_listeners;
  std::shared_ptr<ScriptStream> m_self;
};

// `new Stream(client, method, params)`.
base::Result<v8::Local<v8::Value>> new_script_stream(JsLock& js, VU& vu, const StreamMetrics& metrics,
                                                     const Arguments& arguments,
                                                     std::vector<std::weak_ptr<ScriptStream>>& streams);

}  // namespace vexa::js::modules::grpc
