#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vexa::debug {

// One Debug Adapter Protocol message: a request, a response or an event. Encoded with its keys in
// this order; empty or zero optional fields are left out.
struct DapMessage {
  std::int64_t seq = 0;
  std::string type;
  std::string command;
  // Kept as sent until a handler parses it into its argument record.
  std::optional<base::OrderedJson> arguments;
  std::int64_t request_seq = 0;
  bool success = false;
  std::string message;
  std::optional<base::OrderedJson> body;
  std::string event;
};

// Compact JSON text of the message.
std::string encode_dap_message(const DapMessage& message);
// Parses one message body; fails when it is not a JSON object or a field has the wrong type.
base::Result<DapMessage> decode_dap_message(std::string_view text);

// A successful response to the request, without body.
DapMessage dap_response(const DapMessage& request);
// A failed response: no "success" key, the message text instead.
DapMessage dap_failed_response(const DapMessage& request, std::string message);
DapMessage dap_event(std::string event, std::optional<base::OrderedJson> body = std::nullopt);

}  // namespace vexa::debug
