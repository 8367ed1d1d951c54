#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::webcrypto {

// What a Web Crypto operation rejects or throws with: a script Error whose `name` tells the kind
// ("OperationError", "DataError", ...). An empty name gives a plain Error.
struct WebCryptoError {
  std::string name;
  std::string message;
};

template <typename T>
using Outcome = std::expected<T, WebCryptoError>;

inline std::unexpected<WebCryptoError> failure(std::string name, std::string message) {
  return std::unexpected(WebCryptoError{std::move(name), std::move(message)});
}
inline std::unexpected<WebCryptoError> syntax_error(std::string message) {
  return failure("SyntaxError", std::move(message));
}
inline std::unexpected<WebCryptoError> not_supported(std::string message) {
  return failure("NotSupportedError", std::move(message));
}
inline std::unexpected<WebCryptoError> operation_error(std::string message) {
  return failure("OperationError", std::move(message));
}
inline std::unexpected<WebCryptoError> invalid_access(std::string message) {
  return failure("InvalidAccessError", std::move(message));
}
inline std::unexpected<WebCryptoError> data_error(std::string message) {
  return failure("DataError", std::move(message));
}
inline std::unexpected<WebCryptoError> type_error(std::string message) {
  return failure("TypeError", std::move(message));
}
// A failure without a name of its own.
inline std::unexpected<WebCryptoError> plain_error(std::string message) { return failure("", std::move(message)); }

// The script Error for it: `message`, and `name` when it has one, so that its text form is
// "name: message". Never empty: when the engine cannot make the object, the message text stands in.
v8::Local<v8::Value> error_value(JsLock& js, const WebCryptoError& error);

// Throws the error in the running script; the result is what a binding returns right after.
base::Error throw_web_crypto_error(JsLock& js, const WebCryptoError& error);

}  // namespace vexa::js::modules::webcrypto
