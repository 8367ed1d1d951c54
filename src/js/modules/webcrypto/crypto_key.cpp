/*
 * Turns keys into the objects a script sees, and the usage lists a script passes into KeyUsages.
 * crypto_key_value wraps a key handle in a CryptoKey host object and copies the key's attributes
 * onto it as properties; key_pair_value does this for both halves of a pair. The properties are
 * for the script to read, while native code gets at the KeyData through the handle inside the host
 * object. Usage names and enum values are converted through one table, which read_usages and
 * key_usage_name share.
 */
#include "js/modules/webcrypto/crypto_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "base/message_format.h"

namespace vexa::js::modules::webcrypto {

namespace {

// The order must match KeyUsage: key_usage_name indexes the table by enum value, and read_usages
// casts a position back to the enum. "deriveBits" at index 5 is KeyUsage::derive_bits.
constexpr std::array<std::string_view, 8> k_usage_names{"encrypt",   "decrypt",    "sign",    "verify",
                                                        "deriveKey", "deriveBits", "wrapKey", "unwrapKey"};

v8::Local<v8::Object> algorithm_object(JsLock& js, const KeyAlgorithm& algorithm) {
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  // CreateDataProperty defines an own property directly, so a setter that a script put on
  // Object.prototype does not run.
  auto set = [&](std::string_view name, v8::Local<v8::Value> value) {
    (void)object->CreateDataProperty(js.context, js.string(name), value).IsJust();
  };
  set("name", js.string(algorithm.name));
  // A member left at its default is not shown, so an EC key's object has a name and a namedCurve
  // but no length or hash.
  if (algorithm.length > 0) set("length", v8::Number::New(js.isolate, algorithm.length));
  if (algorithm.hash != nullptr) {
    v8::Local<v8::Object> hash = v8::Object::New(js.isolate);
    (void)hash->CreateDataProperty(js.context, js.string("name"), js.string(algorithm.hash->name)).IsJust();
    set("hash", hash);
  }
  if (!algorithm.named_curve.empty()) set("namedCurve", js.string(algorithm.named_curve));
  if (algorithm.modulus_length > 0) {
    set("modulusLength", v8::Number::New(js.isolate, algorithm.modulus_length));
    auto buffer = v8::ArrayBuffer::New(js.isolate, algorithm.public_exponent.size());
    // The exponent is copied into a new buffer, so a script that writes to the array does not
    // change the shared KeyData.
    std::copy(algorithm.public_exponent.begin(), algorithm.public_exponent.end(),
              static_cast<std::uint8_t*>(buffer->GetBackingStore()->Data()));
    set("publicExponent", v8::Uint8Array::New(buffer, 0, algorithm.public_exponent.size()));
  }
  return object;
}

}  // namespace

void PkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

KeyData::~KeyData() {
  // OPENSSL_cleanse is used because an optimiser may drop a plain memset on memory that is about
  // to be freed. The EVP_PKEY is released separately, with its last shared owner.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

std::string_view key_type_name(KeyType type) {
  switch (type) {
    case KeyType::secret: return "secret";
    case KeyType::private_key: return "private";
    case KeyType::public_key: return "public";
  }
  return "";
}

std::string_view key_usage_name(KeyUsage usage) { return k_usage_names[static_cast<std::size_t>(usage)]; }

bool has_usage(const KeyUsages& usages, KeyUsage usage) {
  return std::find(usages.begin(), usages.end(), usage) != usages.end();
}

void CryptoKey::bind(ClassBuilder<CryptoKey>& builder) { builder.name("CryptoKey"); }

v8::MaybeLocal<v8::Object> crypto_key_value(JsLock& js, KeyHandle key) {
  const KeyData& data = *key;
  v8::Local<v8::Object> object;
  // The handle is copied here, not moved, because data refers to the key through it until the end
  // of the function.
  if (!wrap(js, std::make_shared<CryptoKey>(key)).ToLocal(&object)) return {};
  v8::Local<v8::Array> usages = v8::Array::New(js.isolate, static_cast<int>(data.usages.size()));
  for (std::uint32_t index = 0; index < data.usages.size(); ++index) {
    if (usages->Set(js.context, index, js.string(key_usage_name(data.usages[index]))).IsNothing()) return {};
  }
  if (!define_read_only(js, object, "type", js.string(key_type_name(data.type))) ||
      !define_read_only(js, object, "extractable", v8::Boolean::New(js.isolate, data.extractable)) ||
      !define_read_only(js, object, "algorithm", algorithm_object(js, data.algorithm)) ||
      !define_read_only(js, object, "usages", usages)) {
    return {};
  }
  return object;
}

v8::MaybeLocal<v8::Object> key_pair_value(JsLock& js, const KeyPair& pair) {
  v8::Local<v8::Object> private_key;
  v8::Local<v8::Object> public_key;
  if (!crypto_key_value(js, pair.private_key).ToLocal(&private_key) ||
      !crypto_key_value(js, pair.public_key).ToLocal(&public_key)) {
    return {};
  }
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  if (!define_property(js, object, "privateKey", private_key) ||
      !define_property(js, object, "publicKey", public_key)) {
    return {};
  }
  return object;
}

Outcome<KeyUsages> read_usages(JsLock& js, v8::Local<v8::Value> value, const KeyUsages& allowed) {
  if (!value->IsArray()) return type_error("usages must be an array of key usages");
  auto array = value.As<v8::Array>();
  // One flag for each usage, indexed by enum value, is what drops duplicates and fixes the order:
  // ["verify", "sign", "verify"] sets flags 3 and 2 and comes out as sign, verify. An empty array
  // gives an empty list, which is left for require_usages to judge.
  std::vector<bool> seen(k_usage_names.size(), false);
  for (std::uint32_t index = 0; index < array->Length(); ++index) {
    v8::Local<v8::Value> element;
    // Reading an element can run a getter, which may throw and leave no value.
    if (!array->Get(js.context, index).ToLocal(&element)) return syntax_error("invalid key usage");
    if (!element->IsString()) return syntax_error("invalid key usage");
    const std::string name = js.text(element);
    auto known = std::find(k_usage_names.begin(), k_usage_names.end(), name);
    if (known == k_usage_names.end()) return syntax_error("invalid key usage: " + name);
    const auto usage = static_cast<KeyUsage>(known - k_usage_names.begin());
    if (!has_usage(allowed, usage)) return syntax_error("invalid key usage: " + name);
    seen[static_cast<std::size_t>(usage)] = true;
  }
  KeyUsages usages;
  for (std::size_t index = 0; index < seen.size(); ++index) {
    if (seen[index]) usages.push_back(static_cast<KeyUsage>(index));
  }
  return usages;
}

KeyUsages usages_within(const KeyUsages& requested, const KeyUsages& allowed) {
  KeyUsages kept;
  // The result keeps the order of the requested list, so a canonical list stays canonical.
  for (KeyUsage usage : requested) {
    if (has_usage(allowed, usage)) kept.push_back(usage);
  }
  return kept;
}

Outcome<void> require_usages(KeyType type, const KeyUsages& usages) {
  // A public key may have no usages; an ECDH public key is allowed none at all.
  if (type != KeyType::public_key && usages.empty()) {
    return syntax_error("usages cannot not be empty for a secret or private CryptoKey");
  }
  return {};
}

}  // namespace vexa::js::modules::webcrypto
