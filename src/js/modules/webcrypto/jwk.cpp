/*
 * Carries JSON Web Keys between script objects, JSON documents and the bytes or big numbers the
 * key code works with. On import the script's object becomes JSON through its text form, is
 * checked against what was asked for, and its members are then decoded one at a time. Export goes
 * the other way, starting from the shared members and ending in a script object. Bad key material
 * is reported as a data error.
 */
#include "js/modules/webcrypto/jwk.h"

#include <openssl/bn.h>

#include "base/base64.h"
#include "base/message_format.h"

namespace vexa::js::modules::webcrypto {

namespace {
constexpr base::Base64Variant k_base64url{.url_safe = true, .padded = false};
}

std::string base64url(std::span<const std::uint8_t> bytes) { return base::encode_base64(bytes, k_base64url); }

bool jwk_has(const nlohmann::json& jwk, std::string_view member) {
  return jwk.is_object() && jwk.contains(std::string(member));
}

Outcome<Bytes> jwk_bytes(const nlohmann::json& jwk, std::string_view member) {
  // Tested before the reads below, because at() throws on an absent member and get throws on one
  // of another type.
  if (!jwk_has(jwk, member) || !jwk.at(std::string(member)).is_string()) {
    return data_error(base::format_message("jwk member %q is missing or not a text", member));
  }
  auto decoded = base::decode_base64(jwk.at(std::string(member)).get<std::string>(), k_base64url);
  if (!decoded) return data_error(base::format_message("jwk member %q is not base64url: %w", member, decoded.error()));
  return *decoded;
}

Outcome<void> check_jwk(const nlohmann::json& jwk, std::string_view kty, std::string_view expected_alg,
                        const KeyRequest& request) {
  if (!jwk.is_object()) return data_error("jwk is not an object");
  // On a const document operator[] needs the member to exist, so contains comes first here and in
  // the checks below.
  if (!jwk.contains("kty") || !jwk["kty"].is_string() || jwk["kty"].get<std::string>() != kty) {
    return data_error(base::format_message("invalid jwk: kty must be %q", kty));
  }
  // An absent alg passes; one that is present but not a text compares unequal and fails.
  if (!expected_alg.empty() && jwk.contains("alg") && jwk["alg"] != expected_alg) {
    return data_error(base::format_message("invalid jwk: alg must be %q", expected_alg));
  }
  // The ext member can only forbid: false stops a request for an extractable key, while a
  // non-extractable key may still be made from it.
  if (jwk.contains("ext") && jwk["ext"] == false && request.extractable) {
    return data_error("invalid jwk: the key is not extractable but an extractable key was requested");
  }
  if (jwk.contains("key_ops")) {
    if (!jwk["key_ops"].is_array()) return data_error("invalid jwk: key_ops must be an array");
    // The request must be a subset of key_ops. A list of just verify refuses a request for sign;
    // extra entries in the list do no harm.
    for (KeyUsage usage : request.usages) {
      bool listed = false;
      for (const auto& operation : jwk["key_ops"]) listed = listed || operation == key_usage_name(usage);
      if (!listed) {
        return data_error(base::format_message("invalid jwk: key_ops does not allow %q", key_usage_name(usage)));
      }
    }
  }
  return {};
}

nlohmann::json jwk_common(const KeyData& key, std::string_view kty) {
  nlohmann::json jwk = nlohmann::json::object();
  jwk["kty"] = kty;
  jwk["ext"] = key.extractable;
  nlohmann::json operations = nlohmann::json::array();
  for (KeyUsage usage : key.usages) operations.push_back(key_usage_name(usage));
  jwk["key_ops"] = operations;
  return jwk;
}

Outcome<nlohmann::json> jwk_from_value(JsLock& js, v8::Local<v8::Value> value) {
  // Buffers and their views are objects to V8 as well, so they have to be excluded by name.
  if (!value->IsObject() || value->IsArrayBuffer() || value->IsArrayBufferView()) {
    return type_error("keyData must be a JsonWebKey object for the jwk format");
  }
  v8::Local<v8::String> text;
  if (!v8::JSON::Stringify(js.context, value).ToLocal(&text)) return data_error("jwk cannot be read as JSON");
  auto parsed = base::parse_json(js.text(text));
  if (!parsed) return data_error(base::format_message("jwk cannot be read as JSON: %w", parsed.error()));
  return *parsed;
}

v8::MaybeLocal<v8::Value> jwk_to_value(JsLock& js, const nlohmann::json& jwk) {
  return v8::JSON::Parse(js.context, js.string(base::dump_json(jwk)));
}

// Clears the number's memory before releasing it, as it may be part of a private key.
void BignumFree::operator()(BIGNUM* number) const { BN_clear_free(number); }

Bignum bignum_from(std::span<const std::uint8_t> bytes) {
  return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Width 0 gives the shortest form, so 65537 becomes 01 00 01 and zero becomes no bytes. Another
// width pads with zeros in front: 5 in width 3 is 00 00 05. The number must fit the width.
Bytes bignum_bytes(const BIGNUM* number, std::size_t width) {
  const std::size_t size = width > 0 ? width : static_cast<std::size_t>(BN_num_bytes(number));
  Bytes bytes(size);
  if (size > 0) BN_bn2binpad(number, bytes.data(), static_cast<int>(size));
  return bytes;
}

}  // namespace vexa::js::modules::webcrypto
