/*
 * Reduces the algorithm argument of a crypto call to a canonical name plus an optional parameter
 * object, and refuses names the operation doesn't support. The parameter readers then fetch single
 * fields from that object, turning script values into copied bytes, numbers or hash entries. Name
 * lookups compare exactly, so script input goes through canonical_algorithm_name first. Failures
 * come back as Outcome errors, whose kind depends on whether a field is absent, null or of the
 * wrong type.
 */
#include "js/modules/webcrypto/algorithm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "base/message_format.h"

namespace vexa::js::modules::webcrypto {

namespace {

constexpr std::string_view k_digests[] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512"};
constexpr std::string_view k_aes[] = {"AES-CBC", "AES-CTR", "AES-GCM", "AES-KW"};
constexpr std::string_view k_rsa[] = {"RSASSA-PKCS1-v1_5", "RSA-PSS", "RSA-OAEP"};

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
template <std::size_t N>
bool in(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Checks the name only. AES-KW, for example, passes for encrypt, and aes_cipher then refuses it.
bool supports(std::string_view name, Operation operation) {
  switch (operation) {
    case Operation::digest: return in(name, k_digests);
    case Operation::encrypt:
    case Operation::decrypt: return in(name, k_aes) || name == "RSA-OAEP";
    case Operation::sign:
    case Operation::verify: return in(name, {"HMAC", "ECDSA", "RSA-PSS", "RSASSA-PKCS1-v1_5"});
    case Operation::generate_key:
      return in(name, k_aes) || in(name, k_rsa) || in(name, {"HMAC", "ECDH", "ECDSA"}) || in(name, k_digests);
    case Operation::import_key:
    case Operation::export_key:
      return in(name, k_aes) || in(name, k_rsa) || in(name, {"HMAC", "ECDH", "ECDSA", "PBKDF2"});
    case Operation::derive_bits: return in(name, {"ECDH", "PBKDF2"}) || in(name, k_digests);
    case Operation::derive_key: return name == "PBKDF2" || in(name, k_digests);
  }
  return false;
}

// The names must stay in step with k_digests: supports and is_digest_name consult that list, while
// find_hash searches this table.
constexpr std::array<HashAlgorithm, 4> k_hashes{{
    {"SHA-1", 512, "1", &EVP_sha1},
    {"SHA-256", 512, "256", &EVP_sha256},
    {"SHA-384", 1024, "384", &EVP_sha384},
    {"SHA-512", 1024, "512", &EVP_sha512},
}};

// Whether the object has the property at all (own or inherited); a throwing proxy trap counts as not.
bool has_property(JsLock& js, v8::Local<v8::Object> object, std::string_view name) {
  return object->Has(js.context, js.string(name)).FromMaybe(false);
}

}  // namespace

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::digest: return "digest";
    case Operation::encrypt: return "encrypt";
    case Operation::decrypt: return "decrypt";
    case Operation::sign: return "sign";
    case Operation::verify: return "verify";
    case Operation::generate_key: return "generateKey";
    case Operation::import_key: return "importKey";
    case Operation::export_key: return "exportKey";
    case Operation::derive_bits: return "deriveBits";
    case Operation::derive_key: return "deriveKey";
  }
  return "";
}

// Makes names case-insensitive by uppercasing them: "aes-gcm" becomes "AES-GCM". Unknown names
// come back uppercased too, so the caller still has to check them.
std::string canonical_algorithm_name(std::string_view name) {
  std::string upper(name);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // non-ASCII bytes can be where char is signed.
  for (char& character : upper) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  // The one supported name with a lowercase letter, so it has to be restored after uppercasing.
  if (upper == "RSASSA-PKCS1-V1_5") return "RSASSA-PKCS1-v1_5";
  return upper;
}

// A plain string leaves parameters empty; required_parameter then reports fields as missing and
// optional_parameter gives undefined. Functions are ruled out explicitly because V8 counts them as
// objects.
Outcome<NormalizedAlgorithm> normalize_algorithm(JsLock& js, v8::Local<v8::Value> algorithm, Operation operation) {
  NormalizedAlgorithm normalized;
  if (algorithm->IsString()) {
    normalized.name = canonical_algorithm_name(js.text(algorithm));
  } else if (algorithm->IsObject() && !algorithm->IsFunction()) {
    normalized.parameters = algorithm.As<v8::Object>();
    v8::Local<v8::Value> name;
    if (!normalized.parameters->Get(js.context, js.string("name")).ToLocal(&name)) {
      return syntax_error("algorithm cannot be interpreted as a string or an object");
    }
    if (!name->IsString()) return syntax_error("algorithm cannot be interpreted as a string");
    normalized.name = canonical_algorithm_name(js.text(name));
  } else {
    return syntax_error("algorithm cannot be interpreted as a string or an object");
  }
  if (!supports(normalized.name, operation)) {
    return not_supported(base::format_message("algorithm %q doesn't support (in implementation) operation %q",
                                              normalized.name, operation_name(operation)));
  }
  return normalized;
}

// Points into the constant table, so the result stays valid for the whole run and must not be
// freed. Unknown names give null.
const HashAlgorithm* find_hash(std::string_view canonical_name) {
  for (const HashAlgorithm& hash : k_hashes) {
    if (hash.name == canonical_name) return &hash;
  }
  return nullptr;
}

bool is_digest_name(std::string_view canonical_name) { return in(canonical_name, k_digests); }

bool is_byte_source(v8::Local<v8::Value> value) { return value->IsArrayBuffer() || value->IsArrayBufferView(); }

// The value must have passed is_byte_source, since anything that isn't an ArrayBuffer is cast to a
// view unchecked.
Bytes copy_bytes(v8::Local<v8::Value> byte_source) {
  if (byte_source->IsArrayBuffer()) {
    auto store = byte_source.As<v8::ArrayBuffer>()->GetBackingStore();
    const auto* data = static_cast<const std::uint8_t*>(store->Data());
    return data == nullptr ? Bytes() : Bytes(data, data + store->ByteLength());
  }
  auto view = byte_source.As<v8::ArrayBufferView>();
  Bytes bytes(view->ByteLength());
  // Copies only the part the view covers: a Uint8Array of length 8 at offset 4 gives bytes 4 to 11
  // of its buffer.
  if (!bytes.empty()) view->CopyContents(bytes.data(), bytes.size());
  return bytes;
}

Outcome<Bytes> data_bytes(JsLock&, v8::Local<v8::Value> value) {
  if (value->IsNullOrUndefined()) return type_error("data is null or undefined");
  if (!is_byte_source(value)) return operation_error("data is neither an ArrayBuffer, nor a TypedArray nor DataView");
  return copy_bytes(value);
}

Outcome<v8::Local<v8::Value>> required_parameter(JsLock& js, const NormalizedAlgorithm& algorithm,
                                                 std::string_view name) {
  const auto missing = [&] {
    return syntax_error(base::format_message("could not get %s from algorithm parameter", name));
  };
  // The presence test separates two errors: {} without the field is a syntax error, while {iv:
  // undefined} gets past it and becomes a type error below.
  if (algorithm.parameters.IsEmpty() || !has_property(js, algorithm.parameters, name)) return missing();
  v8::Local<v8::Value> value;
  if (!algorithm.parameters->Get(js.context, js.string(name)).ToLocal(&value)) return missing();
  if (value->IsNullOrUndefined()) return type_error(base::format_message("field %s is null or undefined", name));
  return value;
}

// Absent, null and throwing fields all give undefined, so callers need only one test for "not
// given".
v8::Local<v8::Value> optional_parameter(JsLock& js, const NormalizedAlgorithm& algorithm, std::string_view name) {
  v8::Local<v8::Value> value;
  if (algorithm.parameters.IsEmpty() || !algorithm.parameters->Get(js.context, js.string(name)).ToLocal(&value) ||
      value->IsNull()) {
    return v8::Undefined(js.isolate);
  }
  return value;
}

Outcome<Bytes> bytes_parameter(JsLock& js, const NormalizedAlgorithm& algorithm, std::string_view name) {
  auto value = required_parameter(js, algorithm, name);
  if (!value) return std::unexpected(value.error());
  if (!is_byte_source(*value)) {
    return type_error(base::format_message("%s must be an ArrayBuffer, TypedArray, or DataView", name));
  }
  return copy_bytes(*value);
}

// Uses JavaScript's number conversion, so "128" gives 128 and "abc" gives NaN without an error.
// Callers must do their own range check in a way that NaN fails. Symbols and BigInts can't be
// converted and take the error path.
Outcome<double> number_parameter(JsLock& js, const NormalizedAlgorithm& algorithm, std::string_view name) {
  auto value = required_parameter(js, algorithm, name);
  if (!value) return std::unexpected(value.error());
  double number = 0;
  if (!(*value)->NumberValue(js.context).To(&number)) {
    return syntax_error(base::format_message("could not get %s from algorithm parameter", name));
  }
  return number;
}

// Takes either form of a hash, "sha-256" or {name: "sha-256"}, and gives the same table entry for
// both. The pointer in a successful result is never null.
Outcome<const HashAlgorithm*> hash_from_value(JsLock& js, v8::Local<v8::Value> value) {
  std::string name;
  if (value->IsString()) {
    name = js.text(value);
  } else if (value->IsObject()) {
    v8::Local<v8::Value> named;
    if (!value.As<v8::Object>()->Get(js.context, js.string("name")).ToLocal(&named) || !named->IsString()) {
      return syntax_error("algorithm cannot be interpreted as a string or an object");
    }
    name = js.text(named);
  } else {
    return syntax_error("algorithm cannot be interpreted as a string or an object");
  }
  const HashAlgorithm* hash = find_hash(canonical_algorithm_name(name));
  if (hash == nullptr) {
    return not_supported(base::format_message("algorithm %q doesn't support (in implementation) operation %q",
                                              canonical_algorithm_name(name), "digest"));
  }
  return hash;
}

// Reads the hash nested in another algorithm's parameters, as in {name: "HMAC", hash: "SHA-256"}.
Outcome<const HashAlgorithm*> hash_parameter(JsLock& js, const NormalizedAlgorithm& algorithm) {
  auto value = required_parameter(js, algorithm, "hash");
  if (!value) return std::unexpected(value.error());
  return hash_from_value(js, *value);
}

}  // namespace vexa::js::modules::webcrypto
