/*
 * Opens gRPC channels and runs calls that carry messages as raw bytes, without generated stubs.
 * dial() builds the credentials, waits until the channel is ready and wraps it in a connection.
 * From there a unary call goes through the generic stub with one completion callback, while a
 * stream becomes a reactor that queues writes and reports each message read. Both kinds start with
 * prepare_context() and end in finish_outcome(), which must see the same start time, and both keep
 * their own state alive until gRPC reports the end.
 */
#include "grpc/grpc_connection.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/message_format.h"

namespace vexa::grpc {

namespace {

using Clock = std::chrono::system_clock;

// The system's trusted roots, read once; gRPC's own default when the file is missing.
const std::string& system_roots() {
  static const std::string roots = [] {
    for (const char* path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
      std::ifstream file(path, std::ios::binary);
      // The first path that opens is used; the result stays empty when neither does.
      if (!file) continue;
      std::ostringstream content;
      content << file.rdbuf();
      return content.str();
    }
    return std::string();
  }();
  return roots;
}

std::shared_ptr<::grpc::ChannelCredentials> credentials_of(const ConnectSettings& settings) {
  if (settings.plaintext) return ::grpc::InsecureChannelCredentials();
  const TlsSettings& tls = settings.tls;
  std::string roots;
  // Roots given to gRPC replace its default set instead of adding to it, so the system's are put
  // in front of the extra ones. Without extra roots the default set stays in use.
  if (!tls.extra_root_certificates.empty()) {
    roots = system_roots();
    for (const std::string& pem : tls.extra_root_certificates) {
      // Keeps the end marker of one PEM block and the begin marker of the next on separate lines.
      if (!roots.empty() && !roots.ends_with('\n')) roots += '\n';
      roots += pem;
    }
  }
  std::vector<::grpc::experimental::IdentityKeyCertPair> identity;
  // A client identity needs both halves; a certificate or a key alone is ignored.
  if (!tls.certificate_chain.empty() && !tls.private_key.empty()) {
    identity.push_back({tls.private_key, tls.certificate_chain});
  }
  ::grpc::experimental::TlsChannelCredentialsOptions options;
  // Each watch call below asks the provider for one kind of material, so it is made only for what
  // the provider holds.
  if (!roots.empty() || !identity.empty()) {
    std::shared_ptr<::grpc::experimental::StaticDataCertificateProvider> provider =
        roots.empty() ? std::make_shared<::grpc::experimental::StaticDataCertificateProvider>(identity)
                      : std::make_shared<::grpc::experimental::StaticDataCertificateProvider>(roots, identity);
    options.set_certificate_provider(provider);
    if (!roots.empty()) options.watch_root_certs();
    if (!identity.empty()) options.watch_identity_key_cert_pairs();
  }
  // The certificate chain, the host of each call and the verifier's host name check are separate,
  // so all three are switched off together.
  if (!tls.verify_server) {
    // Only when the user turned verification off.
    options.set_verify_server_certs(false);
    options.set_check_call_host(false);
    options.set_certificate_verifier(std::make_shared<::grpc::experimental::NoOpCertificateVerifier>());
  }
  return ::grpc::experimental::TlsCredentials(options);
}

::grpc::ByteBuffer to_buffer(const std::string& bytes) {
  ::grpc::Slice slice(bytes);
  // The slice has its own copy of the bytes, so the caller's string need not outlive this call.
  return ::grpc::ByteBuffer(&slice, 1);
}

std::string from_buffer(const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  bytes.reserve(buffer.Length());
  // One message may arrive in several slices; they are joined in order.
  for (const ::grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

Metadata metadata_of(const std::multimap<::grpc::string_ref, ::grpc::string_ref>& received) {
  Metadata metadata;
  metadata.reserve(received.size());
  for (const auto& [key, value] : received) {
    // The received references point into the call's context, so the text is copied to outlive it.
    // A repeated key stays as several entries.
    metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return metadata;
}

// "ipv4:127.0.0.1:50051" or "ipv6:[::1]:50051" to the host alone.
std::string peer_host(const std::string& peer) {
  // For "ipv6:[::1]:50051" the scheme goes first, leaving "[::1]:50051", and the text between the
  // brackets is "::1". An IPv4 address is cut at its last colon, which drops the port. An empty
  // peer gives an empty host.
  std::string_view rest = peer;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = rest.rfind(':');
  return std::string(colon == std::string_view::npos ? rest : rest.substr(0, colon));
}

// Each message goes in a frame with a 5-byte prefix (a compression flag and the length).
constexpr std::uint64_t k_message_frame_bytes = 5;

// Counts the plain text of keys and values, not the compressed size that HTTP/2 puts on the wire.
std::uint64_t metadata_bytes(const Metadata& metadata) {
  std::uint64_t total = 0;
  for (const auto& [key, value] : metadata) total += key.size() + value.size();
  return total;
}

// The request's header text: the method and the caller's metadata.
std::uint64_t request_header_bytes(const std::string& method, const CallSettings& settings) {
  return method.size() + metadata_bytes(settings.metadata);
}

void prepare_context(::grpc::ClientContext& context, const CallSettings& settings, Clock::time_point start) {
  for (const auto& [key, value] : settings.metadata) context.AddMetadata(key, value);
  // Counted from the start recorded in the outcome, so finish_outcome() can work out the same
  // deadline. Without a timeout the call has none.
  if (settings.timeout) context.set_deadline(start + *settings.timeout);
}

void finish_outcome(CallOutcome& outcome, ::grpc::ClientContext& context, const ::grpc::Status& status,
                    const CallSettings& settings) {
  outcome.end = Clock::now();
  outcome.status_code = static_cast<int>(status.error_code());
  outcome.status_message = status.error_message();
  outcome.status_details = status.error_details();
  outcome.headers = metadata_of(context.GetServerInitialMetadata());
  outcome.trailers = metadata_of(context.GetServerTrailingMetadata());
  outcome.peer_host = peer_host(context.peer());
  // A server may itself answer DEADLINE_EXCEEDED. With a timeout of 1s, such an answer after 200ms
  // leaves context_ended false, since the local deadline has not passed; CANCELLED counts whenever
  // it comes.
  const bool past_deadline = settings.timeout && outcome.end >= outcome.start + *settings.timeout;
  outcome.context_ended = (status.error_code() == ::grpc::StatusCode::DEADLINE_EXCEEDED && past_deadline) ||
                          status.error_code() == ::grpc::StatusCode::CANCELLED;
  // Added to what is there, because a stream has already stored its message bytes; a unary call
  // adds its response afterwards.
  outcome.bytes_received +=
      metadata_bytes(outcome.headers) + metadata_bytes(outcome.trailers) + outcome.status_message.size();
}

// One bidirectional call on the callback API; every stream kind runs as one. It keeps itself
// alive until gRPC reports the end.
class StreamCall final : public ::grpc::ClientBidiReactor<::grpc::ByteBuffer, ::grpc::ByteBuffer>, public ClientStream {
 public:
  StreamCall(CallSettings settings, StreamEvents events)
      : m_settings(std::move(settings)), m_events(std::move(events)) {}

  void start(::grpc::GenericStub& stub, const std::string& method, std::shared_ptr<StreamCall> self) {
    // A deliberate cycle: the call owns itself until OnDone() moves this share out, so gRPC's
    // pointer to the reactor stays valid even if the caller drops the stream.
    m_self = std::move(self);
    m_outcome.start = Clock::now();
    m_bytes_sent = request_header_bytes(method, m_settings);
    prepare_context(m_context, m_settings, m_outcome.start);
    stub.PrepareBidiStreamingCall(&m_context, method, ::grpc::StubOptions(), this);
    // Writes come from outside the reactions, so the call may not end before writing ends.
    AddHold();
    // The first read is registered before the call starts; every later one is started by
    // OnReadDone().
    StartRead(&m_read);
    StartCall();
  }

  void write(std::string message) override {
    std::lock_guard lock(m_mutex);
    // Messages written after finish_writing() or after the hold is gone are dropped without an
    // error.
    if (m_finish_requested || m_hold_released) return;
    // Counted when the message is queued, not when gRPC has sent it.
    m_bytes_sent += k_message_frame_bytes + message.size();
    m_pending.push_back(to_buffer(message));
    next_write();
  }
  void finish_writing() override {
    std::lock_guard lock(m_mutex);
    if (m_finish_requested) return;
    m_finish_requested = true;
    // Closes the sending side at once only if nothing is queued or in flight; otherwise earlier
    // messages go out first.
    next_write();
  }
  // Needs no lock, as TryCancel() may be called from any thread; the end still arrives through
  // OnDone().
  void cancel() override { m_context.TryCancel(); }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(m_mutex);
    m_writing = false;
    if (!ok) {
      // The call is over; what is still queued cannot be sent.
      m_pending.clear();
      release_hold();
      return;
    }
    next_write();
  }
  // The result is ignored: whether or not the close went through, no more writes follow.
  void OnWritesDoneDone(bool) override {
    std::lock_guard lock(m_mutex);
    m_writing = false;
    release_hold();
  }
  void OnReadDone(bool ok) override {
    if (!ok) {
      // A failed read means that no more messages will come, so queued writes are discarded and
      // the hold is given up even if the caller never finished writing.
      std::lock_guard lock(m_mutex);
      m_pending.clear();
      release_hold();
      return;
    }
    m_bytes_received += k_message_frame_bytes + m_read.Length();
    // Copied out before the next StartRead() reuses m_read. As only one read is outstanding,
    // messages reach the caller one at a time and in order.
    m_events.on_message(from_buffer(m_read));
    StartRead(&m_read);
  }
  void OnDone(const ::grpc::Status& status) override {
    // The message totals go in first, since finish_outcome() adds the header and trailer bytes to
    // them.
    m_outcome.bytes_sent = m_bytes_sent;
    m_outcome.bytes_received = m_bytes_received;
    finish_outcome(m_outcome, m_context, status, m_settings);
    m_events.on_done(std::move(m_outcome));
    // Ours may be the last share.
    std::shared_ptr<StreamCall> self = std::move(m_self);
  }

 private:
  // Under m_mutex: sends the next queued message, or closes the sending side once asked to.
  void next_write() {
    // gRPC allows one outstanding write per call, and m_writing marks it; each completed write
    // comes back here for the next message.
    if (m_writing || m_hold_released) return;
    if (!m_pending.empty()) {
      m_writing = true;
      // StartWrite() takes a pointer, so the buffer must stay in place until OnWriteDone().
      m_current = std::move(m_pending.front());
      m_pending.pop_front();
      StartWrite(&m_current);
    } else if (m_finish_requested) {
      // Closing uses the same flag, so release_hold() also waits for OnWritesDoneDone().
      m_writing = true;
      StartWritesDone();
    }
  }
  void release_hold() {
    // AddHold() was called once, so RemoveHold() may run only once, and not while an operation is
    // outstanding.
    if (m_hold_released || m_writing) return;
    m_hold_released = true;
    RemoveHold();
  }

  ::grpc::ClientContext m_context;
  CallSettings m_settings;
  StreamEvents m_events;
  CallOutcome m_outcome;
  ::grpc::ByteBuffer m_read;
  // Reactions may run inline while a write is being started on the same thread.
  std::recursive_mutex m_mutex;
  std::deque<::grpc::ByteBuffer> m_pending;
  ::grpc::ByteBuffer m_current;
  bool m_writing = false;
  bool m_finish_requested = false;
  bool m_hold_released = false;
  // Written under m_mutex or by the reading reaction; read once, when the call is done.
  std::atomic<std::uint64_t> m_bytes_sent{0};
  std::atomic<std::uint64_t> m_bytes_received{0};
  std::shared_ptr<StreamCall> m_self;
};

class ChannelConnection final : public Connection {
 public:
  explicit ChannelConnection(std::shared_ptr<::grpc::Channel> channel) : m_channel(channel), m_stub(channel) {}

  void unary_call(const std::string& method, std::string request, CallSettings settings,
                  std::function<void(CallOutcome)> done) override {
    // Holds everything that gRPC reaches by pointer during the call. The completion callback
    // captures a share, which keeps it alive after unary_call() has returned.
    struct Call {
      ::grpc::ClientContext context;
      ::grpc::ByteBuffer request;
      ::grpc::ByteBuffer response;
      CallSettings settings;
      CallOutcome outcome;
    };
    auto call = std::make_shared<Call>();
    call->request = to_buffer(request);
    call->settings = std::move(settings);
    call->outcome.start = Clock::now();
    // A 100-byte request to "/a.B/C" without metadata counts as 5 + 100 + 6 = 111 bytes.
    call->outcome.bytes_sent = k_message_frame_bytes + request.size() + request_header_bytes(method, call->settings);
    prepare_context(call->context, call->settings, call->outcome.start);
    m_stub.UnaryCall(&call->context, method, ::grpc::StubOptions(), &call->request, &call->response,
                     [call, done = std::move(done)](const ::grpc::Status& status) {
                       finish_outcome(call->outcome, call->context, status, call->settings);
                       // Only a successful call has a response to decode; a failed one keeps just
                       // its header, trailer and status message bytes.
                       if (status.ok()) {
                         call->outcome.response = from_buffer(call->response);
                         call->outcome.bytes_received += k_message_frame_bytes + call->outcome.response.size();
                       }
                       done(std::move(call->outcome));
                     });
  }

  std::shared_ptr<ClientStream> start_stream(const std::string& method, CallSettings settings,
                                             StreamEvents events) override {
    auto call = std::make_shared<StreamCall>(std::move(settings), std::move(events));
    // The call takes a second share of itself here, so it runs to its end whatever the caller does
    // with the returned one.
    call->start(m_stub, method, call);
    return call;
  }

 private:
  std::shared_ptr<::grpc::Channel> m_channel;
  ::grpc::GenericStub m_stub;
};

}  // namespace

base::Result<std::shared_ptr<Connection>> dial(const ConnectSettings& settings) {
  // The packaged abseil checks every lock of gRPC's for order cycles (a debugging aid that cost
  // several per cent of each call); a released program has no use for it.
  static const bool deadlock_detection_off = [] {
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    return true;
  }();
  (void)deadlock_detection_off;
  ::grpc::ChannelArguments arguments;
  // Each client gets connections of its own, as each VU would with its own dialer.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // A size of zero or less leaves gRPC's own limit in force.
  if (settings.max_receive_size > 0) arguments.SetMaxReceiveMessageSize(settings.max_receive_size);
  if (settings.max_send_size > 0) arguments.SetMaxSendMessageSize(settings.max_send_size);
  if (!settings.user_agent.empty()) arguments.SetUserAgentPrefix(settings.user_agent);
  if (!settings.authority.empty()) arguments.SetString(GRPC_ARG_DEFAULT_AUTHORITY, settings.authority);
  // The override changes the name expected in the server's certificate, so it has no use in
  // plaintext.
  if (!settings.plaintext && !settings.server_name.empty()) arguments.SetSslTargetNameOverride(settings.server_name);
  std::shared_ptr<::grpc::Channel> channel =
      ::grpc::CreateCustomChannel(settings.target, credentials_of(settings), arguments);
  // One fixed point in time for the whole loop, so a series of state changes cannot stretch the
  // timeout.
  const auto deadline = std::chrono::system_clock::now() + settings.timeout;
  // A new channel is idle until used; passing true makes it begin to connect.
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    // The first failed attempt ends the dial, although gRPC itself would go on retrying in the
    // background.
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      return base::fail(base::format_message("connection error: failed to connect to %s", settings.target));
    }
    // False means that the deadline passed with the state unchanged.
    if (!channel->WaitForStateChange(state, deadline)) return base::fail("context deadline exceeded");
    state = channel->GetState(true);
  }
  return std::shared_ptr<Connection>(std::make_shared<ChannelConnection>(std::move(channel)));
}

std::string library_user_agent() { return base::format_message("grpc-c++/%s", ::grpc::Version()); }

}  // namespace vexa::grpc
