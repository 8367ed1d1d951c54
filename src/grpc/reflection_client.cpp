/*
 * Collects a server's service definitions over one gRPC reflection stream and returns them as a
 * serialised FileDescriptorSet. `Exchange` turns the callback-driven stream into blocking
 * question-and-answer steps: its callbacks fill a shared state under a mutex, and `ask` waits on
 * that state. `reflected_definitions` lists the services, asks for the files behind them and
 * follows imports recursively over the same stream. Requests and answers are packed and unpacked
 * at the wire level by `text_field` and `length_fields`; protobuf's own parser reads just the file
 * descriptors.
 */
#include "grpc/reflection_client.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/message_format.h"

namespace vexa::grpc {

namespace {

namespace protobuf = google::protobuf;

constexpr const char* k_reflection_method = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";

// Request fields of ServerReflectionRequest.
constexpr int k_file_by_filename = 3;
// Request and response number their fields separately, so the 4 here and the 4 of
// `k_file_descriptor_response` are unrelated.
constexpr int k_file_containing_symbol = 4;
constexpr int k_list_services = 7;
// Response fields of ServerReflectionResponse.
constexpr int k_file_descriptor_response = 4;
constexpr int k_list_services_response = 6;
constexpr int k_error_response = 7;

std::string text_field(int number, std::string_view text) {
  std::string wire;
  {
    // The streams give back their unused buffer space when destroyed, so they must go out of scope
    // before `wire` is returned; otherwise it could carry trailing bytes.
    protobuf::io::StringOutputStream stream(&wire);
    protobuf::io::CodedOutputStream out(&stream);
    // A tag is the field number shifted left by three, with wire type 2 (length-delimited) in the
    // low bits. Field 7 with "*" gives 7 * 8 + 2 = 58, then the length 1, then the character:
    // bytes 3A 01 2A.
    out.WriteTag(static_cast<std::uint32_t>(number) << 3 | 2);
    out.WriteVarint32(static_cast<std::uint32_t>(text.size()));
    out.WriteRaw(text.data(), static_cast<int>(text.size()));
  }
  return wire;
}

// The length-delimited fields of a message by number (other wire types skipped); false when the
// bytes do not decode.
bool length_fields(std::string_view wire, std::vector<std::pair<int, std::string>>& fields) {
  protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(wire.data()), static_cast<int>(wire.size()));
  while (std::uint32_t tag = in.ReadTag()) {
    const int number = static_cast<int>(tag >> 3);
    switch (tag & 7) {
      case 0: {
        // Varints are kept as decimal text, so that a number such as an error's code travels in
        // the same list as the strings.
        std::uint64_t ignored = 0;
        if (!in.ReadVarint64(&ignored)) return false;
        fields.emplace_back(number, std::to_string(ignored));
        break;
      }
      case 1:
        if (!in.Skip(8)) return false;
        break;
      case 5:
        if (!in.Skip(4)) return false;
        break;
      case 2: {
        std::uint32_t length = 0;
        std::string value;
        if (!in.ReadVarint32(&length) || !in.ReadString(&value, static_cast<int>(length))) return false;
        fields.emplace_back(number, std::move(value));
        break;
      }
      default: return false;
    }
  }
  return true;
}

// One reflection stream used as a sequence of request and answer pairs.
class Exchange {
 public:
  // The deadline is fixed here and shared by each later `ask` and `close`: with a timeout of 10 s,
  // a first answer that takes 4 s leaves 6 s for the rest.
  Exchange(Connection& connection, const Metadata& metadata, std::chrono::milliseconds timeout)
      : m_state(std::make_shared<State>()), m_deadline(std::chrono::steady_clock::now() + timeout) {
    StreamEvents events;
    // The callbacks hold the state by shared pointer and not `this`, so one that runs late still
    // finds a live mutex and queue after the Exchange is gone.
    events.on_message = [state = m_state](std::string message) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back(std::move(message));
      state->changed.notify_all();
    };
    events.on_done = [state = m_state](CallOutcome outcome) {
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
      state->changed.notify_all();
    };
    CallSettings settings;
    settings.metadata = metadata;
    settings.timeout = timeout;
    m_stream = connection.start_stream(k_reflection_method, std::move(settings), std::move(events));
  }
  ~Exchange() { m_stream->cancel(); }

  // Ends the sending side and waits, until the deadline, for the server to end the call.
  std::optional<CallOutcome> close() {
    m_stream->finish_writing();
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait_until(lock, m_deadline, [&] { return m_state->outcome.has_value(); });
    return m_state->outcome;
  }

  // The answer's fields, or the error response, the call's status or the time-out as an error.
  base::Result<std::vector<std::pair<int, std::string>>> ask(std::string request) {
    // Answers are matched to requests by order alone, so callers ask one question at a time.
    m_stream->write(std::move(request));
    std::unique_lock lock(m_state->mutex);
    // Wakes for an answer or for the end of the call, whichever comes first. If the deadline has
    // already passed, the condition is still checked, so an answer that is waiting is not lost.
    if (!m_state->changed.wait_until(lock, m_deadline,
                                     [&] { return !m_state->answers.empty() || m_state->outcome.has_value(); })) {
      return base::fail("context deadline exceeded");
    }
    // Answers go before the outcome: one that arrived just before the call ended is still
    // returned.
    if (m_state->answers.empty()) {
      return base::fail(base::format_message("rpc error: code = %d desc = %s", m_state->outcome->status_code,
                                             m_state->outcome->status_message));
    }
    std::string answer = std::move(m_state->answers.front());
    m_state->answers.pop_front();
    lock.unlock();
    std::vector<std::pair<int, std::string>> fields;
    if (!length_fields(answer, fields)) return base::fail("malformed reflection response");
    for (const auto& [number, value] : fields) {
      if (number != k_error_response) continue;
      std::vector<std::pair<int, std::string>> error;
      (void)length_fields(value, error);
      // Code 2 is gRPC's UNKNOWN, kept when the error carries no code field. Field 1 replaces it,
      // and another field's text becomes the message.
      std::string code = "2";
      std::string message;
      for (const auto& [field, text] : error) (field == 1 ? code : message) = text;
      return base::fail(base::format_message("rpc error: code = %s desc = %s", code, message));
    }
    return fields;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> answers;
    std::optional<CallOutcome> outcome;
  };
  std::shared_ptr<State> m_state;
  std::chrono::steady_clock::time_point m_deadline;
  std::shared_ptr<ClientStream> m_stream;
};

// The file descriptors of a FileDescriptorResponse answer.
std::vector<std::string> files_of(const std::vector<std::pair<int, std::string>>& fields) {
  std::vector<std::string> files;
  for (const auto& [number, value] : fields) {
    if (number != k_file_descriptor_response) continue;
    std::vector<std::pair<int, std::string>> inner;
    (void)length_fields(value, inner);
    for (auto& [field, bytes] : inner) {
      // Field 1 repeats, each occurrence being one serialised FileDescriptorProto. An answer
      // without field 4 gives an empty list, which `gather` takes as success.
      if (field == 1) files.push_back(std::move(bytes));
    }
  }
  return files;
}

}  // namespace

base::Result<std::string> reflected_definitions(Connection& connection, const Metadata& metadata,
                                                std::chrono::milliseconds timeout,
                                                std::optional<CallOutcome>& outcome) {
  Exchange exchange(connection, metadata, timeout);
  // However the exchange ends, the call is closed and its outcome handed over.
  struct Closing {
    Exchange& exchange;
    std::optional<CallOutcome>& outcome;
    // Runs after the return value is built, on each way out. `closing` is declared after
    // `exchange` and so destroyed before it; the other order would cancel the stream before its
    // outcome was read.
    ~Closing() { outcome = exchange.close(); }
  } closing{exchange, outcome};
  auto listed = exchange.ask(text_field(k_list_services, "*"));
  if (!listed) return base::fail(base::format_message("can't list services: %w", listed.error()));
  std::vector<std::string> services;
  for (const auto& [number, value] : *listed) {
    if (number != k_list_services_response) continue;
    std::vector<std::pair<int, std::string>> list;
    (void)length_fields(value, list);
    // Three levels are unpacked: the list response, its service entries, and field 1 of each
    // entry, the service's name.
    for (const auto& [field, service] : list) {
      std::vector<std::pair<int, std::string>> names;
      (void)length_fields(service, names);
      for (const auto& [inner, name] : names) {
        if (inner == 1) services.push_back(name);
      }
    }
  }
  protobuf::FileDescriptorSet set;
  std::set<std::string> seen;
  std::vector<protobuf::FileDescriptorProto> gathered;
  // Each file once, with the files it imports gathered after it and added before it below.
  std::function<base::Status(const std::vector<std::string>&)> gather =
      [&](const std::vector<std::string>& files) -> base::Status {
    for (const std::string& bytes : files) {
      protobuf::FileDescriptorProto file;
      if (!file.ParseFromString(bytes)) return base::fail("malformed file descriptor");
      // Two services of one file bring the same descriptor twice; the second is skipped along with
      // its imports. Package and name together form the key.
      if (!seen.insert(file.package() + "\n" + file.name()).second) continue;
      gathered.push_back(file);
      // `file` is the local copy: the recursive call below can grow `gathered` and move its
      // elements, which would break a loop over the stored one.
      for (const std::string& dependency : file.dependency()) {
        bool known = false;
        for (const auto& have : gathered) known |= have.name() == dependency;
        if (known) continue;
        auto answer = exchange.ask(text_field(k_file_by_filename, dependency));
        // A dependency the server does not describe may be one of the well-known files.
        if (!answer) continue;
        VEXA_TRY(gather(files_of(*answer)));
      }
    }
    return {};
  };
  for (const std::string& service : services) {
    // The reflection service describes itself only on some servers; it is not needed.
    if (service.starts_with("grpc.reflection.")) continue;
    auto answer = exchange.ask(text_field(k_file_containing_symbol, service));
    // Unlike a missing import, a service that can't be described fails the whole call.
    if (!answer) return base::fail(base::format_message("can't get method on service %q: %w", service, answer.error()));
    if (auto gathered_files = gather(files_of(*answer)); !gathered_files) {
      return base::fail(base::format_message("can't get method on service %q: %w", service, gathered_files.error()));
    }
  }
  for (auto it = gathered.rbegin(); it != gathered.rend(); ++it) *set.add_file() = *it;
  return set.SerializeAsString();
}

}  // namespace vexa::grpc
