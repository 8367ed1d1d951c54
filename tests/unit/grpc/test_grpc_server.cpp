/*
 * Serves the Echo calls and server reflection inside the test process, encoding and decoding
 * protobuf messages by hand. EchoService creates one reactor per call, and gRPC then drives that
 * reactor through its callbacks: a finished read leads to a write or a finish, and a finished
 * write leads to the next read or write. Request and reply buffers are members because gRPC uses
 * them until the matching callback runs. Each reactor deletes itself in OnDone. TestGrpcServer
 * starts the server in its constructors and shuts it down in its destructor.
 */
#include "unit/grpc/test_grpc_server.h"

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <stdexcept>
#include <string_view>

namespace vexa::grpc::testing {

namespace {

// Base-128 varint, low seven bits first, with the high bit set on every byte except the last: 300
// becomes ac 02. The value is unsigned so that the shift ends at zero.
void append_varint(std::string& wire, std::uint64_t value) {
  while (value >= 0x80) {
    wire.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  wire.push_back(static_cast<char>(value));
}

void append_bytes_field(std::string& wire, int field, std::string_view bytes) {
  // The key is the field number shifted by three plus wire type 2, length-delimited: field 2 gives
  // 0x12. The length must follow before the bytes.
  append_varint(wire, static_cast<std::uint64_t>(field) << 3 | 2);
  append_varint(wire, bytes.size());
  wire.append(bytes);
}

// A Reply: text, the request as point, count.
std::string reply(std::string_view text, std::string_view point, int count) {
  std::string wire;
  append_bytes_field(wire, 1, text);
  append_bytes_field(wire, 2, point);
  // Wire type 0, a plain varint, so the key has no low bits set: 3 << 3 is 0x18.
  append_varint(wire, 3 << 3);
  append_varint(wire, static_cast<std::uint64_t>(count));
  return wire;
}

::grpc::ByteBuffer buffer_of(const std::string& bytes) {
  ::grpc::Slice slice(bytes);
  return ::grpc::ByteBuffer(&slice, 1);
}

// A message may arrive in several slices, so they are joined in order before anything looks at the
// bytes.
std::string bytes_of(const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  std::string bytes;
  (void)buffer.Dump(&slices);
  for (const auto& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// One Echo call. Generic calls all arrive as bidirectional streams, so the method name decides how
// many messages are read and written. At most one read and one write are outstanding at a time,
// which lets m_request and m_reply be reused.
class EchoReactor final : public ::grpc::ServerGenericBidiReactor {
 public:
  explicit EchoReactor(::grpc::GenericCallbackServerContext* context) : m_context(context) {
    const std::string& method = context->method();
    // Keeps what follows the last slash: "/vexa.test.Echo/Chat" becomes "Chat".
    m_method = method.substr(method.rfind('/') + 1);
    // Initial metadata has to be added before the first write or finish, since that sends it. Keys
    // and values are not null-terminated, so they are copied by length, which also keeps zero
    // bytes in x-data-bin.
    for (const auto& [key, value] : context->client_metadata()) {
      const std::string name(key.data(), key.size());
      if (name == "x-token") context->AddInitialMetadata("x-seen", std::string(value.data(), value.size()));
      if (name == "x-data-bin") context->AddInitialMetadata("x-data-bin", std::string(value.data(), value.size()));
    }
    context->AddTrailingMetadata("x-trailer", "done");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (method.rfind("/vexa.test.Echo/", 0) != 0) {
      Finish(::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, "unknown method " + method));
      return;
    }
    StartRead(&m_request);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // The client ended its side.
      if (m_method == "Collect") {
        // The reply carries the last message as its point; with no messages at all the point is
        // empty and the count is 0.
        m_reply = buffer_of(reply("collect", m_last, m_count));
        StartWriteAndFinish(&m_reply, ::grpc::WriteOptions(), ::grpc::Status::OK);
      } else if (m_method != "Slow") {
        // Chat reads again only after its write is done, so normally nothing is pending here and
        // the call finishes at once. Slow is left out above: it stays open until it is cancelled.
        if (m_pending_writes == 0) Finish(::grpc::Status::OK);
        m_finish_after_writes = true;
      }
      return;
    }
    ++m_count;
    m_last = bytes_of(m_request);
    if (m_method == "Unary") {
      m_reply = buffer_of(reply("unary", m_last, 1));
      StartWriteAndFinish(&m_reply, ::grpc::WriteOptions(), ::grpc::Status::OK);
    } else if (m_method == "Fail") {
      // google.rpc.Status{code: 5, message, details: [Any{Point}]}.
      std::string any;
      append_bytes_field(any, 1, "type.googleapis.com/vexa.test.Point");
      append_bytes_field(any, 2, m_last);
      std::string status;
      append_varint(status, 1 << 3);
      append_varint(status, 5);
      append_bytes_field(status, 2, "no such point");
      append_bytes_field(status, 3, any);
      // The serialized status travels beside the code and message as binary error details, so its
      // code 5 has to agree with NOT_FOUND.
      Finish(::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such point", status));
    } else if (m_method == "Slow") {
      // The next read sees the client end its side, and OnReadDone then deliberately leaves the
      // call unanswered.
      StartRead(&m_request);
    } else if (m_method == "Collect") {
      StartRead(&m_request);
    } else if (m_method == "Repeat") {
      m_repeats_left = 3;
      write_next_repeat();
    } else if (m_method == "Chat") {
      m_reply = buffer_of(reply("chat", m_last, m_count));
      ++m_pending_writes;
      StartWrite(&m_reply);
    } else {
      Finish(::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
    }
  }

  void OnWriteDone(bool ok) override {
    --m_pending_writes;
    if (!ok) return;
    if (m_method == "Repeat") {
      write_next_repeat();
    } else if (m_method == "Chat") {
      if (m_finish_after_writes && m_pending_writes == 0) {
        Finish(::grpc::Status::OK);
      } else {
        StartRead(&m_request);
      }
    }
  }

  void OnCancel() override {
    // This is the one way a Slow call ends; without a Finish here OnDone would never run and the
    // reactor would not be freed.
    if (m_method == "Slow") Finish(::grpc::Status::CANCELLED);
  }
  void OnDone() override { delete this; }

 private:
  void write_next_repeat() {
    if (m_repeats_left == 0) {
      Finish(::grpc::Status::OK);
      return;
    }
    // Counts upwards while m_repeats_left falls: 3, 2, 1 left gives counts 1, 2, 3. Each
    // OnWriteDone comes back here, and at 0 the call finishes.
    m_reply = buffer_of(reply("repeat", m_last, 4 - m_repeats_left--));
    ++m_pending_writes;
    StartWrite(&m_reply);
  }

  ::grpc::GenericCallbackServerContext* m_context;
  std::string m_method;
  ::grpc::ByteBuffer m_request;
  ::grpc::ByteBuffer m_reply;
  std::string m_last;
  int m_count = 0;
  int m_repeats_left = 0;
  int m_pending_writes = 0;
  bool m_finish_after_writes = false;
};

// echo.proto as the serialised FileDescriptorProto reflection answers with.
const std::string& echo_file_descriptor() {
  // Parsed on first use and kept for the life of the process. If parsing throws, the next call
  // tries again.
  static const std::string bytes = [] {
    google::protobuf::io::ArrayInputStream input(k_echo_proto, static_cast<int>(std::string_view(k_echo_proto).size()));
    google::protobuf::io::Tokenizer tokenizer(&input, nullptr);
    google::protobuf::compiler::Parser parser;
    google::protobuf::FileDescriptorProto file;
    if (!parser.Parse(&tokenizer, &file)) throw std::runtime_error("echo.proto does not parse");
    // The parser does not know the file's name, and reflection clients look the file up by it.
    file.set_name("echo.proto");
    return file.SerializeAsString();
  }();
  return bytes;
}

// The server reflection protocol by hand: it lists the Echo service and describes echo.proto for
// the service's name or the file's; anything else is NOT_FOUND in an error response.
class ReflectionReactor final : public ::grpc::ServerGenericBidiReactor {
 public:
  ReflectionReactor() { StartRead(&m_request); }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(::grpc::Status::OK);
      return;
    }
    const std::string request = bytes_of(m_request);
    // The request's one field: its number and text (no request here needs more than a byte of length).
    const int field = request.empty() ? 0 : static_cast<unsigned char>(request[0]) >> 3;
    // Skips the key byte and the length byte. For "vexa.test.Echo" asked as field 4 the request
    // starts 22 0e: 0x22 >> 3 is 4, and 0e is the length 14.
    const std::string text = request.size() > 2 ? request.substr(2) : std::string();
    std::string answer;
    // Every answer, errors included, repeats the request, as the protocol expects.
    append_bytes_field(answer, 2, request);
    if (field == 7) {
      std::string service;
      append_bytes_field(service, 1, "vexa.test.Echo");
      std::string list;
      append_bytes_field(list, 1, service);
      append_bytes_field(answer, 6, list);
    } else if ((field == 4 && text == "vexa.test.Echo") || (field == 3 && text == "echo.proto")) {
      std::string files;
      append_bytes_field(files, 1, echo_file_descriptor());
      append_bytes_field(answer, 4, files);
    } else {
      std::string error;
      append_varint(error, 1 << 3);
      append_varint(error, 5);
      append_bytes_field(error, 2, "not found: " + text);
      append_bytes_field(answer, 7, error);
    }
    m_reply = buffer_of(answer);
    StartWrite(&m_reply);
  }
  void OnWriteDone(bool ok) override {
    // One stream can carry several questions; the next is read once the answer is written, so
    // m_reply is free again.
    if (ok) StartRead(&m_request);
  }
  void OnDone() override { delete this; }

 private:
  ::grpc::ByteBuffer m_request;
  ::grpc::ByteBuffer m_reply;
};

class EchoService final : public ::grpc::CallbackGenericService {
 public:
  ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* context) override {
    // Only v1alpha reflection is served. Other reflection versions go to EchoReactor, whose prefix
    // test answers UNIMPLEMENTED.
    if (context->method() == "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo") {
      return new ReflectionReactor();
    }
    return new EchoReactor(context);
  }
};

}  // namespace

// The server uses the service by pointer, so service is declared first and therefore destroyed
// last.
struct TestGrpcServer::State {
  EchoService service;
  std::unique_ptr<::grpc::Server> server;
  int port = 0;

  void start(std::shared_ptr<::grpc::ServerCredentials> credentials) {
    ::grpc::ServerBuilder builder;
    // Port 0 lets the system choose; BuildAndStart writes the chosen number into port, which stays
    // 0 if binding failed.
    builder.AddListeningPort("127.0.0.1:0", std::move(credentials), &port);
    builder.RegisterCallbackGenericService(&service);
    server = builder.BuildAndStart();
    if (!server || port == 0) throw std::runtime_error("the test gRPC server did not start");
  }
};

TestGrpcServer::TestGrpcServer() : m_state(std::make_unique<State>()) {
  m_state->start(::grpc::InsecureServerCredentials());
}

TestGrpcServer::TestGrpcServer(const std::string& certificate_pem, const std::string& key_pem,
                               const std::string& client_authority_pem)
    : m_state(std::make_unique<State>()) {
  ::grpc::SslServerCredentialsOptions options(client_authority_pem.empty()
                                                  ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                                  : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = client_authority_pem;
  // The pair takes the private key first and the certificate second, the reverse of the
  // constructor's arguments.
  options.pem_key_cert_pairs.push_back({key_pem, certificate_pem});
  m_state->start(::grpc::SslServerCredentials(options));
}

TestGrpcServer::~TestGrpcServer() {
  // The deadline matters for open calls such as Slow: after one second they are cancelled,
  // OnCancel finishes them, and Wait can return. Without a deadline, shutdown would wait for them
  // indefinitely.
  m_state->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  m_state->server->Wait();
}

int TestGrpcServer::port() const { return m_state->port; }

std::string TestGrpcServer::address() const { return "127.0.0.1:" + std::to_string(m_state->port); }

}  // namespace vexa::grpc::testing
