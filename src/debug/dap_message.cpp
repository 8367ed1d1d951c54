/*
 * Converts DapMessage values to JSON text and back, and builds the responses and events the
 * adapter sends. Decoding starts from a default DapMessage and overwrites a field just when its
 * key is there, which matches an encoder that omits defaults. Messages built here keep seq 0 until
 * DapServer::send() numbers them.
 */
#include "debug/dap_message.h"

#include <utility>

#include "base/message_format.h"

namespace vexa::debug {

std::string encode_dap_message(const DapMessage& message) {
  base::OrderedJson json = base::OrderedJson::object();
  // These two keys are written even when zero or empty; each key below depends on its value.
  json["seq"] = message.seq;
  json["type"] = message.type;
  if (!message.command.empty()) json["command"] = message.command;
  if (message.arguments) json["arguments"] = *message.arguments;
  if (message.request_seq != 0) json["request_seq"] = message.request_seq;
  // A false value leaves no key, and decoding an absent key gives false again, so a failed
  // response survives the round trip.
  if (message.success) json["success"] = true;
  if (!message.message.empty()) json["message"] = message.message;
  if (message.body) json["body"] = *message.body;
  if (!message.event.empty()) json["event"] = message.event;
  return base::dump_json(json);
}

namespace {

// An absent or null key counts as success and leaves target untouched, so the caller's default
// stands. A value such as 7.0 is refused, not rounded.
base::Status read_field_integer(const base::OrderedJson& json, const char* key, std::int64_t& target) {
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return {};
  if (!found->is_number_integer()) return base::fail(base::format_message("field %q is not an integer", key));
  target = found->get<std::int64_t>();
  return {};
}

base::Status read_field_text(const base::OrderedJson& json, const char* key, std::string& target) {
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return {};
  if (!found->is_string()) return base::fail(base::format_message("field %q is not a string", key));
  target = found->get<std::string>();
  return {};
}

}  // namespace

// Stops at the first field of the wrong type and ignores unknown keys. An object without "type"
// still decodes, with an empty type, so callers must check the kind of message themselves.
base::Result<DapMessage> decode_dap_message(std::string_view text) {
  auto parsed = base::parse_ordered_json(text);
  if (!parsed) return base::fail(parsed.error());
  const base::OrderedJson& json = *parsed;
  if (!json.is_object()) return base::fail("a message must be a JSON object");
  DapMessage message;
  if (auto read = read_field_integer(json, "seq", message.seq); !read) return base::fail(read.error());
  if (auto read = read_field_text(json, "type", message.type); !read) return base::fail(read.error());
  if (auto read = read_field_text(json, "command", message.command); !read) return base::fail(read.error());
  if (auto read = read_field_integer(json, "request_seq", message.request_seq); !read) return base::fail(read.error());
  if (auto read = read_field_text(json, "message", message.message); !read) return base::fail(read.error());
  if (auto read = read_field_text(json, "event", message.event); !read) return base::fail(read.error());
  if (auto found = json.find("success"); found != json.end() && !found->is_null()) {
    if (!found->is_boolean()) return base::fail("field \"success\" is not a boolean");
    message.success = found->get<bool>();
  }
  // The type of these two is not checked here, and a JSON null still fills the optional, unlike
  // the fields above.
  if (auto found = json.find("arguments"); found != json.end()) message.arguments = *found;
  if (auto found = json.find("body"); found != json.end()) message.body = *found;
  return message;
}

DapMessage dap_response(const DapMessage& request) {
  DapMessage response;
  response.type = "response";
  response.command = request.command;
  response.request_seq = request.seq;
  response.success = true;
  return response;
}

// Starts from the successful response so that request_seq and command still tie it to its request:
// a failed "next" with seq 7 carries request_seq 7 and command "next".
DapMessage dap_failed_response(const DapMessage& request, std::string message) {
  DapMessage response = dap_response(request);
  response.success = false;
  response.message = std::move(message);
  return response;
}

DapMessage dap_event(std::string event, std::optional<base::OrderedJson> body) {
  DapMessage message;
  message.type = "event";
  message.event = std::move(event);
  message.body = std::move(body);
  return message;
}

}  // namespace vexa::debug
