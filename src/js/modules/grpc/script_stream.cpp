/*
 * Runs one gRPC streaming call for a script and turns what the connection reports into calls of
 * the script's handlers. Messages and the final outcome arrive through connection callbacks, which
 * post tasks to a queue so that the script-facing work happens on the VU's event loop. A server
 * result, a message that can't be decoded, a failed request conversion and a throwing data handler
 * all lead to end_with, where the first arrival sets m_done and later ones change nothing. The
 * factory at the bottom checks the script's arguments, starts the call and records the stream in a
 * list of weak references.
 */
#include "js/modules/grpc/script_stream.h"

#include <chrono>
#include <utility>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/event_loop.h"
#include "js/modules/grpc/call_metrics.h"
#include "js/modules/grpc/call_values.h"
#include "js/modules/grpc/grpc_params.h"
#include "js/modules/grpc/script_client.h"
#include "js/run/vu_state.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"

namespace vexa::js::modules::grpc {

namespace {

// gRPC's UNKNOWN status, used for failures that arise on this side and so carry no status from the
// server.
constexpr int k_status_unknown = 2;

// The match is exact and case-sensitive: "data" gives Event::data, while "Data" gives nullopt,
// which on() answers with a warning instead of an error.
std::optional<ScriptStream::Event> event_of(std::string_view name) {
  if (name == "data") return ScriptStream::Event::data;
  if (name == "error") return ScriptStream::Event::error;
  if (name == "end") return ScriptStream::Event::end;
  if (name == "status") return ScriptStream::Event::status;
  return std::nullopt;
}

// Fields other than the code and message keep their defaults, so a local failure brings no status
// details of its own.
vexa::grpc::CallOutcome failure_outcome(int code, std::string message) {
  vexa::grpc::CallOutcome outcome;
  outcome.status_code = code;
  outcome.status_message = std::move(message);
  return outcome;
}

}  // namespace

// Construction starts nothing. The object must already be owned by a shared_ptr when begin() runs,
// because begin() calls weak_from_this() and shared_from_this().
ScriptStream::ScriptStream(VU& vu, StreamMetrics metrics,
                           std::shared_ptr<const vexa::grpc::ProtoDefinitions> definitions,
                           vexa::grpc::MethodInfo method, metrics::TagsAndMeta tags, bool discard_messages)
    : m_vu(vu),
      m_metrics(metrics),
      m_definitions(std::move(definitions)),
      m_method(std::move(method)),
      m_tags(std::move(tags)),
      m_discard_messages(discard_messages) {}

// end_with() and abandon() set m_done, so a call that has already been dealt with isn't cancelled
// again here.
ScriptStream::~ScriptStream() {
  if (m_call && !m_done) m_call->cancel();
}

base::Status ScriptStream::begin(JsLock& js, vexa::grpc::Connection& connection, vexa::grpc::CallSettings settings) {
  // Without a loop the failure comes before any call or self-reference exists, so nothing has to
  // be undone.
  EventLoop* loop = EventLoop::from(js.context);
  if (loop == nullptr) return base::fail("streams need the VU's event loop");
  m_queue = StreamTaskQueue::open(*loop);
  // The callbacks hold only a weak reference; a strong one would let the call and the stream keep
  // each other alive. A task that runs after the stream is gone finds nothing to lock and reports
  // success.
  std::weak_ptr<ScriptStream> weak = weak_from_this();
  vexa::grpc::StreamEvents events;
  // The callbacks run outside the VU's thread, so they use just their own captured queue pointer
  // and read no member of the stream. The stream is locked later, inside the task, on the loop.
  events.on_message = [weak, queue = m_queue](std::string message) {
    queue->queue([weak, message = std::move(message)](JsLock& js) -> base::Status {
      auto self = weak.lock();
      return self ? self->deliver_message(js, message) : base::Status{};
    });
  };
  events.on_done = [weak, queue = m_queue](vexa::grpc::CallOutcome outcome) {
    queue->queue([weak, outcome = std::move(outcome)](JsLock& js) -> base::Status {
      auto self = weak.lock();
      return self ? self->finish(js, outcome) : base::Status{};
    });
  };
  m_call = connection.start_stream(m_method.full_method, std::move(settings), std::move(events));
  // A deliberate self-reference: the script may drop its Stream object while the call still runs.
  // release() breaks the cycle, so each way of ending has to reach it.
  m_self = shared_from_this();
  push_counter(m_metrics.streams);
  // The VU's context ending (the test's end or abort) cancels the call, which ends the stream.
  m_context_callback = m_vu.context().on_done([call = std::weak_ptr<vexa::grpc::ClientStream>(m_call)] {
    // The context holds the call weakly, so a callback still registered doesn't prolong the call's
    // life.
    if (auto running = call.lock()) running->cancel();
  });
  return {};
}

// Adds 1 to the metric, tagged with the stream's tags. Without a metric, VU state or sample queue
// it does nothing, so callers needn't check.
void ScriptStream::push_counter(metrics::Metric* metric) const {
  VuState* state = m_vu.state();
  if (metric == nullptr || state == nullptr || state->samples == nullptr) return;
  metrics::push_if_not_done(
      m_vu.context(), *state->samples,
      std::make_shared<metrics::Sample>(metrics::TimeSeries{metric, m_tags.tags}, std::chrono::system_clock::now(), 1.0,
                                        m_tags.shared_metadata()));
}

v8::Local<v8::Object> ScriptStream::timestamp(JsLock& js) const {
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  // Whole seconds since the epoch, with the fraction cut off: 1700000000.9 becomes 1700000000.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  (void)set_property(js, object, "ts", v8::Number::New(js.isolate, static_cast<double>(seconds)));
  return object;
}

base::Status ScriptStream::on(JsLock& js, const Arguments& arguments) {
  const std::string name = js.text(arguments.at(0));
  // The handler is checked before the name, so a non-function fails even when the event name is
  // unknown too.
  if (!arguments.at(1)->IsFunction()) {
    return base::fail(base::format_message("handler for %q event isn't a callable function", name));
  }
  auto event = event_of(name);
  if (!event) {
    if (VuState* state = m_vu.state(); state != nullptr && state->logger != nullptr) {
      state->logger->warning(base::format_message("can't register %s event handler: %s", name,
                                                  base::format_message("unknown GRPC stream's event type: %s", name)),
                             {{"streamMethod", m_method.full_method}});
    }
    return {};
  }
  // Handlers are kept in order of registration and without a duplicate check: the same function
  // added twice is called twice per event. The global handle keeps the function alive until
  // release() clears the lists.
  m_listeners[static_cast<std::size_t>(*event)].emplace_back(js.isolate, arguments.at(1).As<v8::Function>());
  return {};
}

base::Status ScriptStream::write(JsLock& js, const Arguments& arguments) {
  // Writing after end() or after the stream has ended is silently ignored, so a handler that still
  // writes gets no error.
  if (m_writing_state != 1 || m_done || !m_call) return {};
  VuState* state = m_vu.state();
  v8::Local<v8::Value> message = arguments.at(0);
  if (message->IsNullOrUndefined()) {
    if (state != nullptr && state->logger != nullptr) {
      state->logger->warning("can't send empty message", {{"streamMethod", m_method.full_method}});
    }
    return {};
  }
  auto json = request_json(js, message);
  // A pending script exception must travel back to the engine untouched. Other conversion errors
  // go on to the block below, where they end the stream.
  if (!json && is_exception_pending(json.error())) return base::fail(json.error());
  auto wire =
      json ? m_definitions->request_from_json(m_method, *json) : base::Result<std::string>(base::fail(json.error()));
  if (!wire) {
    // As a failed send: the stream ends with the error, on the loop.
    std::string text = base::format_message("can't serialise request object to protocol buffer: %w", wire.error());
    // Queued so that the error and end handlers don't run inside the script's own write(), which
    // returns normally. If the stream ends before the task runs, end_with() finds m_done set and
    // calls no handlers.
    m_queue->queue([weak = weak_from_this(), text = std::move(text)](JsLock& js) -> base::Status {
      auto self = weak.lock();
      return self ? self->end_with(js, failure_outcome(k_status_unknown, text)) : base::Status{};
    });
    return {};
  }
  m_call->write(std::move(*wire));
  // Counts messages handed to the call, not messages the server has confirmed. Null and
  // unconvertible messages have returned earlier and aren't counted.
  push_counter(m_metrics.messages_sent);
  return {};
}

// Closes only the sending side. Messages from the server still reach the data handlers, and the
// stream ends when the call reports its outcome. A second end() does nothing.
void ScriptStream::end() {
  if (m_writing_state == 2) return;
  if (VuState* state = m_vu.state(); state != nullptr && state->logger != nullptr) {
    state->logger->debug(base::format_message("finishing stream %s writing", m_method.full_method),
                         {{"streamMethod", m_method.full_method}});
  }
  m_writing_state = 2;
  if (m_call && !m_done) m_call->finish_writing();
}

// Calls the event's handlers in order with the value and a fresh timestamp object. The first one
// that throws stops the round, and its error is returned. An event without handlers succeeds.
base::Status ScriptStream::call_handlers(JsLock& js, Event event, v8::Local<v8::Value> value) {
  // A handler may add handlers; those wait for the next event.
  const std::size_t count = m_listeners[static_cast<std::size_t>(event)].size();
  for (std::size_t i = 0; i < count; ++i) {
    // The handler is looked up again by index each round, since one that registers another may
    // make the vector reallocate, which would invalidate a reference or iterator.
    v8::Local<v8::Function> handler = m_listeners[static_cast<std::size_t>(event)][i].Get(js.isolate);
    v8::Local<v8::Value> arguments[] = {value, timestamp(js)};
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> result;
    if (!handler->Call(js.context, v8::Undefined(js.isolate), 2, arguments).ToLocal(&result)) {
      // Terminated execution isn't an ordinary script error, so it is passed on as a pending
      // exception instead of being turned into an error with text.
      if (try_catch.HasTerminated() || !try_catch.HasCaught()) return base::fail(exception_pending());
      return base::fail(script_exception_error(js, try_catch));
    }
  }
  return {};
}

base::Status ScriptStream::deliver_message(JsLock& js, const std::string& wire) {
  // Messages still queued when the stream ended are dropped, so no data event follows the end
  // event.
  if (m_done) return {};
  // Counted before decoding, so a message that can't be decoded is included.
  push_counter(m_metrics.messages_received);
  auto json = m_definitions->response_to_json(m_method, wire, m_discard_messages);
  if (!json) {
    return end_with(js, failure_outcome(k_status_unknown, base::format_message("%s", json.error())));
  }
  auto value = parsed_json(js, *json);
  if (!value) return base::fail(value.error());
  base::Status handled = call_handlers(js, Event::data, *value);
  if (!handled) {
    // With an exception still pending no further script should be started, so the error goes
    // straight back without calling the error and end handlers.
    if (is_exception_pending(handled.error())) return handled;
    // The handler's error ends the stream; the error handlers see its text.
    if (m_call) m_call->cancel();
    (void)end_with(js, failure_outcome(k_status_unknown, handled.error().message()));
    // The caller gets the data handler's own error; whatever the error or end handlers returned
    // was discarded above.
    return handled;
  }
  return {};
}

base::Status ScriptStream::finish(JsLock& js, const vexa::grpc::CallOutcome& outcome) {
  // The accounting precedes the m_done check, so an outcome handled after the stream has ended
  // still records its bytes and duration.
  if (VuState* state = m_vu.state()) {
    count_transferred_bytes(*state, outcome);
    push_request_duration(m_vu, *state, m_tags, outcome);
  }
  if (m_done) return {};
  // Status 0 is gRPC's OK and leads to the end handlers alone. With status 14, say, the error
  // handlers first get an object whose code is 14, and then the end handlers run.
  if (outcome.status_code == 0) return end_with(js, std::nullopt);
  vexa::grpc::CallOutcome failure = outcome;
  if (failure.status_code == 1 && m_cancelled_by_client) failure.status_message = "canceled by client (vexa)";
  return end_with(js, std::move(failure));
}

base::Status ScriptStream::end_with(JsLock& js, std::optional<vexa::grpc::CallOutcome> failure) {
  VuState* state = m_vu.state();
  base::Logger* logger = state != nullptr ? state->logger : nullptr;
  if (m_done) {
    if (logger != nullptr) {
      logger->debug(base::format_message("stream %v is already closed", m_method.full_method),
                    {{"streamMethod", m_method.full_method}});
    }
    return {};
  }
  if (logger != nullptr) {
    logger->debug(base::format_message("stream %s is closing", m_method.full_method),
                  {{"streamMethod", m_method.full_method}});
  }
  // Set before any handler runs, so a write() made from an error or end handler is ignored and a
  // nested end_with() returns early.
  m_done = true;
  if (m_context_callback) m_vu.context().remove_on_done(*m_context_callback);
  m_context_callback.reset();
  // After a local failure, such as an undecodable message, the call may still be running. A clean
  // end needs no cancel.
  if (m_call && failure) m_call->cancel();
  // Whatever happens below, the loop is released and the stream lets go of itself.
  struct Release {
    ScriptStream& stream;
    // As a destructor this also covers the early returns below, and it runs only after the
    // handlers have been called, so their lists are still filled when needed.
    ~Release() { stream.release(); }
  } release{*this};

  base::Status first_error;
  if (failure) {
    v8::Local<v8::Object> error = v8::Object::New(js.isolate);
    auto status = parsed_json(
        js, m_definitions->status_to_json(failure->status_code, failure->status_message, failure->status_details));
    if (!status) return base::fail(status.error());
    // Starts as an empty array, so the script can always iterate over details, even when the
    // status JSON has no such array.
    v8::Local<v8::Value> details = v8::Array::New(js.isolate);
    if ((*status)->IsObject()) {
      v8::Local<v8::Value> given;
      if (!(*status).As<v8::Object>()->Get(js.context, js.string("details")).ToLocal(&given)) {
        return base::fail(exception_pending());
      }
      if (given->IsArray()) details = given;
    }
    VEXA_TRY(set_property(js, error, "code", v8::Integer::New(js.isolate, failure->status_code)));
    VEXA_TRY(set_property(js, error, "details", details));
    VEXA_TRY(set_property(js, error, "message", js.string(failure->status_message)));
    if (m_listeners[static_cast<std::size_t>(Event::error)].empty()) {
      if (logger != nullptr) {
        logger->warning(base::format_message("no handlers for error registered, but an error happened: %s",
                                             base::format_message("code: %d, message: %s", failure->status_code,
                                                                  failure->status_message)),
                        {{"streamMethod", m_method.full_method}});
      }
    } else {
      // The result is kept rather than returned at once, so the end handlers still get their turn
      // after an error handler throws.
      first_error = call_handlers(js, Event::error, error);
    }
  }
  base::Status ended = call_handlers(js, Event::end, v8::Object::New(js.isolate));
  // A Status tests false when it holds an error, so a failed error handler takes precedence over a
  // failed end handler.
  if (!first_error) return first_error;
  return ended;
}

// Closes the task queue, drops the V8 function handles and last gives up the self-reference. That
// reset may remove the last share, so no member may be used after it.
void ScriptStream::release() {
  if (m_queue) m_queue->close();
  for (auto& listeners : m_listeners) listeners.clear();
  // The caller holds a share while it runs.
  m_self.reset();
}

// Unlike end_with(), this calls no handlers, since script can no longer be run. The cancel has to
// come before m_done is set, because its condition reads that flag.
void ScriptStream::abandon() {
  m_cancelled_by_client = true;
  if (m_call && !m_done) m_call->cancel();
  m_done = true;
  if (m_context_callback) m_vu.context().remove_on_done(*m_context_callback);
  m_context_callback.reset();
  release();
}

// Checks the client, its connection, the method and the parameters in that order, so a bad
// argument fails before a stream is created or a call started.
base::Result<v8::Local<v8::Value>> new_script_stream(JsLock& js, VU& vu, const StreamMetrics& metrics,
                                                     const Arguments& arguments,
                                                     std::vector<std::weak_ptr<ScriptStream>>& streams) {
  v8::Local<v8::Value> given_client = arguments.at(0);
  if (given_client->IsNullOrUndefined()) return base::fail("invalid GRPC Stream's client: empty gRPC client");
  ScriptClient* client = unwrap<ScriptClient>(js, given_client);
  if (client == nullptr) return base::fail("invalid GRPC Stream's client: not a gRPC client");
  VuState* state = vu.state();
  if (!client->connection() || state == nullptr) {
    return base::fail("invalid GRPC Stream's client: no gRPC connection, you must call connect first");
  }
  auto method = client->method_of(js.text(arguments.at(1)));
  if (!method) return base::fail(wrapped_error("invalid GRPC Stream's method", method.error()));
  auto [tags, metadata] = state->tags.current_values();
  // The metadata is copied into a new object, so what the parameters and call tags add stays with
  // this stream; null stays null.
  metrics::TagsAndMeta current{tags, metadata ? std::make_shared<metrics::Metadata>(*metadata) : nullptr};
  auto params = read_call_params(js, arguments.at(2), std::move(current));
  if (!params) return base::fail(wrapped_error("invalid GRPC Stream's parameters", params.error()));
  // Must come before the stream is built, because the constructor takes its own copy of the tags
  // and its samples would lack later additions.
  add_call_tags(*state, params->tags_and_meta, client->address(), (*method)->full_method);

  auto stream = std::make_shared<ScriptStream>(vu, metrics, client->definitions(), **method, params->tags_and_meta,
                                               params->discard_response_message);
  vexa::grpc::CallSettings settings;
  settings.metadata = params->metadata;
  // Unlike a unary call, a stream has no deadline unless one is given.
  if (params->timeout > base::Duration::zero()) {
    // A timeout of 1.5 s is passed as 1500 ms; zero or less leaves the setting untouched.
    settings.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(params->timeout);
  }
  if (auto begun = stream->begin(js, *client->connection(), std::move(settings)); !begun) {
    return base::fail(wrapped_error("failed to create a new stream", begun.error()));
  }
  // Clearing out dead entries at each creation keeps the list from growing with every stream a
  // long-running VU has opened.
  std::erase_if(streams, [](const std::weak_ptr<ScriptStream>& weak) { return weak.expired(); });
  // Added only after begin() succeeded and before the pointer is moved into the wrapper. The entry
  // is weak, so the list doesn't keep an ended stream alive.
  streams.push_back(stream);
  v8::Local<v8::Object> object;
  if (!wrap(js, std::move(stream), 0).ToLocal(&object)) return base::fail(exception_pending());
  return v8::Local<v8::Value>(object);
}

}  // namespace vexa::js::modules::grpc
