#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "js/engine/js_lock.h"
#include "js/modules/webcrypto/web_crypto_error.h"

namespace vexa::js::modules::webcrypto {

using Bytes = std::vector<std::uint8_t>;

enum class Operation : std::uint8_t {
  digest,
  encrypt,
  decrypt,
  sign,
  verify,
  generate_key,
  import_key,
  export_key,
  derive_bits,
  derive_key,
};

// The script name of the operation, as error messages give it ("generateKey").
std::string_view operation_name(Operation operation);

// An algorithm argument after normalisation: its canonical name and, when the script gave an
// object, that object, from which the parameters are read.
struct NormalizedAlgorithm {
  std::string name;
  v8::Local<v8::Object> parameters;
};

// The canonical form of an algorithm name: upper case, except "RSASSA-PKCS1-v1_5".
std::string canonical_algorithm_name(std::string_view name);

// A text or an object with `name`, checked against the table of what the operation supports.
// A script exception (a throwing getter) leaves the failure to the caller's TryCatch.
Outcome<NormalizedAlgorithm> normalize_algorithm(JsLock& js, v8::Local<v8::Value> algorithm, Operation operation);

// One of the four SHA digests by canonical name.
struct HashAlgorithm {
  std::string_view name;
  // Default HMAC key length: the digest's block size in bits.
  int block_bits;
  // The digits of the JWK `alg` names ("256" in HS256, RS256, PS256).
  std::string_view jwk_digits;
  const EVP_MD* (*digest)();
};
const HashAlgorithm* find_hash(std::string_view canonical_name);
bool is_digest_name(std::string_view canonical_name);

// The bytes of an ArrayBuffer, a typed array or a DataView, copied. Undefined and null fail with a
// TypeError, other values with an OperationError.
Outcome<Bytes> data_bytes(JsLock& js, v8::Local<v8::Value> value);
// The same without the TypeError, for arguments that name nothing when absent.
bool is_byte_source(v8::Local<v8::Value> value);
Bytes copy_bytes(v8::Local<v8::Value> byte_source);

// Readers of an algorithm's parameters. A parameter that is absent fails with a SyntaxError
// "could not get NAME from algorithm parameter"; one given as null or undefined with a TypeError.
Outcome<v8::Local<v8::Value>> required_parameter(JsLock& js, const NormalizedAlgorithm& algorithm,
                                                 std::string_view name);
// Undefined when the parameter is absent, null or undefined.
v8::Local<v8::Value> optional_parameter(JsLock& js, const NormalizedAlgorithm& algorithm, std::string_view name);
Outcome<Bytes> bytes_parameter(JsLock& js, const NormalizedAlgorithm& algorithm, std::string_view name);
Outcome<double> number_parameter(JsLock& js, const NormalizedAlgorithm& algorithm, std::string_view name);
// `hash`: a text or an object with `name`, one of the SHA digests.
Outcome<const HashAlgorithm*> hash_parameter(JsLock& js, const NormalizedAlgorithm& algorithm);
// Any text or object with a `name`, checked against nothing but the digest names.
Outcome<const HashAlgorithm*> hash_from_value(JsLock& js, v8::Local<v8::Value> value);

}  // namespace vexa::js::modules::webcrypto
