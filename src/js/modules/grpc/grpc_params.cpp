#include "js/modules/grpc/grpc_params.h"

#include <cmath>
#include <utility>

#include "base/message_format.h"
#include "js/engine/binding_errors.h"
#include "js/engine/module_helpers.h"

namespace vexa::js::modules::grpc {

namespace {

base::Result<base::Duration> timeout_of(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsNumber()) {
    const double milliseconds = value.As<v8::Number>()->Value();
    if (!std::isfinite(milliseconds)) {
      return base::fail(base::format_message("'%v' is not a valid duration value", js.text(value)));
    }
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double, std::milli>(milliseconds));
  }
  if (value->IsString()) return base::parse_duration(js.text(value));
  return base::fail(base::format_message("'%v' is not a valid duration value", js.text(value)));
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return lowered;
}

base::Result<int> size_of(JsLock& js, std::string_view name, v8::Local<v8::Value> value) {
  double number = 0;
  if (!value->IsNumber() || !std::isfinite(number = value.As<v8::Number>()->Value()) || number != std::floor(number)) {
    return base::fail(
        base::format_message("invalid %s value: '%s', it needs to be an integer", name, source_like_text(js, value)));
  }
  if (number < 0 || number > 2147483647.0) {
    return base::fail(base::format_message("invalid %s value: '%s, it needs to be a positive integer", name,
                                           source_like_text(js, value)));
  }
  return static_cast<int>(number);
}

base::Result<TlsParams> tls_of(JsLock& js, v8::Local<v8::Value> value) {
  if (!value->IsObject() || value->IsArray() || value->IsFunction()) {
    return base::fail(
        base::format_message("invalid tls value: '%s', expected (optional) keys: cert, key, password, and cacerts",
                             source_like_text(js, value)));
  }
  TlsParams tls;
  VEXA_TRY(for_each_own_property(js, value, [&](std::string_view key, v8::Local<v8::Value> field) -> base::Status {
    if (key == "cert" || key == "key") {
      if (!field->IsString()) {
        return base::fail(base::format_message("invalid tls %s value: '%s', it needs to be a PEM formatted string", key,
                                               source_like_text(js, field)));
      }
      (key == "cert" ? tls.cert : tls.key) = js.text(field);
    } else if (key == "password") {
      if (!field->IsString()) {
        return base::fail(base::format_message("invalid tls password value: '%s', it needs to be a string",
                                               source_like_text(js, field)));
      }
      tls.password = js.text(field);
    } else if (key == "cacerts") {
      auto wrong = [&] {
        return base::fail(base::format_message(
            "invalid tls cacerts value: '%s', it needs to be a string or an array of PEM formatted strings",
            source_like_text(js, field)));
      };
      if (field->IsString()) {
        tls.cacerts.push_back(js.text(field));
      } else if (field->IsArray()) {
        v8::Local<v8::Array> list = field.As<v8::Array>();
        for (std::uint32_t i = 0; i < list->Length(); ++i) {
          v8::Local<v8::Value> element;
          if (!list->Get(js.context, i).ToLocal(&element)) return base::fail(exception_pending());
          if (!element->IsString()) return wrong();
          tls.cacerts.push_back(js.text(element));
        }
      } else {
        return wrong();
      }
    } else {
      return base::fail(
          base::format_message("invalid tls value: '%s', expected (optional) keys: cert, key, password, and cacerts",
                               source_like_text(js, value)));
    }
    return {};
  }));
  return tls;
}

}  // namespace

std::string source_like_text(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsNullOrUndefined()) return "<nil>";
  if (value->IsString()) return base::format_message("%q", js.text(value));
  if (value->IsNumber() || value->IsBoolean()) return js.text(value);
  if (value->IsObject() && !value->IsFunction()) {
    v8::Local<v8::String> json;
    if (v8::JSON::Stringify(js.context, value).ToLocal(&json)) {
      return (value->IsArray() ? "[]interface {}" : "map[string]interface {}") + js.text(json);
    }
  }
  return js.text(value);
}

base::Error wrapped_error(std::string_view context, const base::Error& reason) {
  if (is_exception_pending(reason)) return reason;
  return base::Error(base::format_message("%s: %w", context, reason));
}

base::Result<vexa::grpc::Metadata> read_metadata(JsLock& js, v8::Local<v8::Value> value) {
  if (!value->IsObject()) return base::fail("must be an object with key-value pairs");
  vexa::grpc::Metadata metadata;
  VEXA_TRY(for_each_own_property(js, value, [&](std::string_view key, v8::Local<v8::Value> entry) -> base::Status {
    std::string lowered = lower_case(key);
    if (lowered.ends_with("-bin")) {
      if (!entry->IsArrayBuffer() && !entry->IsArrayBufferView() && !entry->IsArray()) {
        return base::fail(base::format_message("%q value must be binary", key));
      }
      auto bytes = to_bytes(js, entry);
      if (!bytes) return base::fail(bytes.error());
      metadata.emplace_back(std::move(lowered), std::string(bytes->begin(), bytes->end()));
      return {};
    }
    if (!entry->IsString()) return base::fail(base::format_message("%q value must be a string", key));
    metadata.emplace_back(std::move(lowered), js.text(entry));
    return {};
  }));
  return metadata;
}

base::Result<ConnectParams> read_connect_params(JsLock& js, v8::Local<v8::Value> params) {
  ConnectParams result;
  if (params->IsNullOrUndefined()) return result;
  VEXA_TRY(for_each_own_property(js, params, [&](std::string_view key, v8::Local<v8::Value> value) -> base::Status {
    if (key == "plaintext" || key == "reflect") {
      if (!value->IsBoolean()) {
        return base::fail(
            base::format_message("invalid %s value: '%s', it needs to be boolean", key, source_like_text(js, value)));
      }
      (key == "plaintext" ? result.plaintext : result.reflect) = value->IsTrue();
    } else if (key == "reflectMetadata") {
      auto metadata = read_metadata(js, value);
      if (!metadata) return base::fail(wrapped_error("invalid reflectMetadata param", metadata.error()));
      result.reflect_metadata = std::move(*metadata);
    } else if (key == "timeout") {
      auto timeout = timeout_of(js, value);
      if (!timeout) return base::fail(wrapped_error("invalid timeout value", timeout.error()));
      result.timeout = *timeout;
    } else if (key == "maxReceiveSize" || key == "maxSendSize") {
      auto size = size_of(js, key, value);
      if (!size) return base::fail(size.error());
      (key == "maxReceiveSize" ? result.max_receive_size : result.max_send_size) = *size;
    } else if (key == "authority") {
      if (!value->IsString()) {
        return base::fail(base::format_message("invalid authority value: '%s', it needs to be a string",
                                               source_like_text(js, value)));
      }
      result.authority = js.text(value);
    } else if (key == "tls") {
      auto tls = tls_of(js, value);
      if (!tls) return base::fail(tls.error());
      result.tls = std::move(*tls);
    } else {
      return base::fail(base::format_message("unknown connect param: %q", key));
    }
    return {};
  }));
  return result;
}

base::Result<CallParams> read_call_params(JsLock& js, v8::Local<v8::Value> params, metrics::TagsAndMeta current) {
  CallParams result;
  result.tags_and_meta = std::move(current);
  if (params->IsNullOrUndefined()) return result;
  VEXA_TRY(for_each_own_property(js, params, [&](std::string_view key, v8::Local<v8::Value> value) -> base::Status {
    if (key == "metadata") {
      auto metadata = read_metadata(js, value);
      if (!metadata) return base::fail(wrapped_error("invalid metadata param", metadata.error()));
      result.metadata = std::move(*metadata);
    } else if (key == "tags") {
      if (auto applied = apply_custom_user_tags(js, result.tags_and_meta, value); !applied) {
        return base::fail(wrapped_error("metric tags", applied.error()));
      }
    } else if (key == "timeout") {
      auto timeout = timeout_of(js, value);
      if (!timeout) return base::fail(wrapped_error("invalid timeout value", timeout.error()));
      result.timeout = *timeout;
    } else if (key == "discardResponseMessage") {
      result.discard_response_message = value->BooleanValue(js.isolate);
    } else {
      return base::fail(base::format_message("unknown param: %q", key));
    }
    return {};
  }));
  return result;
}

}  // namespace vexa::js::modules::grpc
