/*
 * Generates, imports and exports EC keys, signs and verifies with ECDSA, and derives bits with
 * ECDH. Apart from export, which answers at once, the entry points work in two stages: they read
 * and check the script's parameters through JsLock, then return a Job that does the OpenSSL work.
 * A job captures plain C++ values and key handles, not V8 handles, so that it can run without the
 * engine. The curve table ties the stages together: jobs keep pointers to its entries, and its
 * coordinate size sets the layout of points, JWK members and signatures.
 */
#include "js/modules/webcrypto/ec.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>

#include "base/message_format.h"
#include "js/modules/webcrypto/asymmetric_key.h"
#include "js/modules/webcrypto/jwk.h"

namespace vexa::js::modules::webcrypto {

namespace {

// Entries are compared by address in import_ec, so a Curve is passed around by pointer or
// reference and not copied.
struct Curve {
  std::string_view name;
  // A terminated text, since it is handed to OpenSSL functions that take a C string.
  const char* group;
  // The size of a coordinate, and of r and s, in whole bytes.
  std::size_t size;
};

// Sizes are rounded up to whole bytes: 521 bits are 65 bytes and one bit, hence 66.
constexpr std::array<Curve, 3> k_curves{{
    {"P-256", "prime256v1", 32},
    {"P-384", "secp384r1", 48},
    {"P-521", "secp521r1", 66},
}};

const Curve* curve_named(std::string_view name) {
  for (const Curve& curve : k_curves) {
    if (curve.name == name) return &curve;
  }
  return nullptr;
}

// Null means either that the group name could not be read or that the curve is not in the table;
// import_ec treats both as the wrong curve.
const Curve* curve_of(EVP_PKEY* pkey) {
  char group[80] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
    return nullptr;
  }
  for (const Curve& curve : k_curves) {
    if (std::string_view(group, length) == curve.group) return &curve;
  }
  return nullptr;
}

// A name other than ECDSA gets the ECDH set, so the name must be one that is_ec accepts. For ECDH
// both usages belong to the private half, which leaves the public half with none.
PairUsages usages_for(std::string_view name) {
  if (name == "ECDSA") return {{KeyUsage::verify}, {KeyUsage::sign}};
  return {{}, {KeyUsage::derive_key, KeyUsage::derive_bits}};
}

// The pointer leads into the static table, so a job can keep it after this call has returned.
Outcome<const Curve*> curve_parameter(JsLock& js, const NormalizedAlgorithm& algorithm) {
  auto value = required_parameter(js, algorithm, "namedCurve");
  if (!value) return std::unexpected(value.error());
  const std::string name = js.text(*value);
  const Curve* curve = curve_named(name);
  if (curve == nullptr) return not_supported(base::format_message("named curve %q is not supported", name));
  return curve;
}

KeyAlgorithm ec_algorithm(std::string_view name, const Curve& curve) {
  KeyAlgorithm algorithm;
  algorithm.name = std::string(name);
  algorithm.named_curve = std::string(curve.name);
  return algorithm;
}

Outcome<Bytes> public_point(EVP_PKEY* pkey) {
  std::size_t size = 0;
  // The first call, without a buffer, asks for the size; the second fills the buffer.
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size) != 1) {
    return operation_error("could not read the public key");
  }
  Bytes point(size);
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &size) != 1) {
    return operation_error("could not read the public key");
  }
  point.resize(size);
  return point;
}

// Builds a public key from an encoded point, or a private key when a secret is given too. A null
// secret means public, and it decides the parameters pushed, the selection and the check that
// follows.
Outcome<std::shared_ptr<EVP_PKEY>> key_from_point(const Curve& curve, const Bytes& point, const BIGNUM* secret) {
  // The builder refers to the group name, point and secret without copying them until
  // key_from_parameters converts it, so they must live until then.
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1 ||
      (secret != nullptr && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret) != 1)) {
    return operation_error("could not build the key");
  }
  auto pkey = key_from_parameters("EC", build.get(), secret != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
  if (!pkey) return pkey;
  // A point off the curve, or a private key that does not match its public point, is refused here.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey->get(), nullptr);
  const bool valid = context != nullptr &&
                     (secret != nullptr ? EVP_PKEY_pairwise_check(context) : EVP_PKEY_public_check(context)) == 1;
  EVP_PKEY_CTX_free(context);
  if (!valid) return data_error("invalid EC key data");
  return pkey;
}

// The input must hold Bytes for raw, spki and pkcs8 and JSON for the remaining format, jwk;
// std::get throws when it holds the other.
Outcome<KeyHandle> import_ec(const std::string& name, const Curve& curve, KeyFormat format, const KeyInput& input,
                             const KeyRequest& request) {
  const KeyAlgorithm algorithm = ec_algorithm(name, curve);
  const PairUsages allowed = usages_for(name);
  if (format == KeyFormat::raw) {
    auto pkey = key_from_point(curve, std::get<Bytes>(input), nullptr);
    if (!pkey) return std::unexpected(pkey.error());
    return make_single_key(std::move(*pkey), KeyType::public_key, algorithm, request, allowed);
  }
  if (format == KeyFormat::spki || format == KeyFormat::pkcs8) {
    auto pkey = key_from_der(std::get<Bytes>(input), format, "EC");
    if (!pkey) return std::unexpected(pkey.error());
    const Curve* found = curve_of(pkey->get());
    // Both pointers lead into k_curves, so equal addresses mean the same curve. An unknown curve
    // gives null and is refused as well.
    if (found != &curve) {
      return data_error(base::format_message("the key's curve is not %s", curve.name));
    }
    return make_single_key(std::move(*pkey), format == KeyFormat::spki ? KeyType::public_key : KeyType::private_key,
                           algorithm, request, allowed);
  }
  const auto& jwk = std::get<nlohmann::json>(input);
  if (auto checked = check_jwk(jwk, "EC", "", request); !checked) return std::unexpected(checked.error());
  // The contains test has to come first, because operator[] on a const JSON object requires the
  // key to exist.
  if (!jwk.contains("crv") || jwk["crv"] != curve.name) {
    return data_error(base::format_message("invalid jwk: crv must be %q", curve.name));
  }
  auto x = jwk_bytes(jwk, "x");
  if (!x) return std::unexpected(x.error());
  auto y = jwk_bytes(jwk, "y");
  if (!y) return std::unexpected(y.error());
  // Coordinates must have their full width, leading zeros included: a P-256 x given as 31 bytes is
  // refused. The point built below relies on this, as it has no separators.
  if (x->size() != curve.size || y->size() != curve.size) return data_error("invalid jwk: x and y have the wrong size");
  // 0x04 marks an uncompressed point, followed by x and y; for P-256 that makes 1 + 32 + 32 = 65
  // bytes.
  Bytes point{0x04};
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());
  // Stays empty when the JWK has no d, and that makes the result a public key, both in
  // key_from_point and in the type chosen at the end.
  Bignum secret;
  if (jwk_has(jwk, "d")) {
    auto d = jwk_bytes(jwk, "d");
    if (!d) return std::unexpected(d.error());
    if (d->size() != curve.size) return data_error("invalid jwk: d has the wrong size");
    secret = bignum_from(*d);
  }
  auto pkey = key_from_point(curve, point, secret.get());
  if (!pkey) return std::unexpected(pkey.error());
  return make_single_key(std::move(*pkey), secret ? KeyType::private_key : KeyType::public_key, algorithm, request,
                         allowed);
}

}  // namespace

bool is_ec(std::string_view name) { return name == "ECDSA" || name == "ECDH"; }

Outcome<Job> generate_ec_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request) {
  auto curve = curve_parameter(js, algorithm);
  if (!curve) return std::unexpected(curve.error());
  const PairUsages allowed = usages_for(algorithm.name);
  KeyUsages all = allowed.public_usages;
  all.insert(all.end(), allowed.private_usages.begin(), allowed.private_usages.end());
  // Checked before the job is made, so a usage the algorithm does not allow fails without
  // generating a key. make_key_pair later adds the test that the private half keeps a usage.
  if (auto checked = check_usages(request.usages, all); !checked) return std::unexpected(checked.error());
  // The request is captured by value, since the job can outlive the caller's reference.
  return Job([name = algorithm.name, curve = *curve, request]() -> Outcome<Output> {
    auto pkey = share_pkey(EVP_EC_gen(curve->group));
    if (!pkey) return operation_error("could not generate the key");
    auto pair = make_key_pair(std::move(pkey), ec_algorithm(name, *curve), request, usages_for(name));
    if (!pair) return std::unexpected(pair.error());
    return Output(std::move(*pair));
  });
}

Outcome<Job> import_ec_key(JsLock& js, const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                           const KeyRequest& request) {
  auto curve = curve_parameter(js, algorithm);
  if (!curve) return std::unexpected(curve.error());
  // Parsing and validating the key data happens inside the job, so errors in it surface when the
  // job runs, while a bad namedCurve fails right away.
  return Job([name = algorithm.name, curve = *curve, format, input = std::move(input), request]() -> Outcome<Output> {
    auto key = import_ec(name, *curve, format, input, request);
    if (!key) return std::unexpected(key.error());
    return Output(std::move(*key));
  });
}

Outcome<Output> export_ec_key(const KeyData& key, KeyFormat format) {
  if (format == KeyFormat::spki || format == KeyFormat::pkcs8) {
    auto der = der_of(key, format);
    if (!der) return std::unexpected(der.error());
    return Output(std::move(*der));
  }
  auto point = public_point(key.pkey.get());
  if (!point) return std::unexpected(point.error());
  if (format == KeyFormat::raw) {
    if (key.type != KeyType::public_key) return invalid_access("only public keys can be exported as raw");
    return Output(std::move(*point));
  }
  const Curve* curve = curve_named(key.algorithm.named_curve);
  // The slices below assume an uncompressed point, 65 bytes for P-256. A compressed one, 33 bytes,
  // stops here and is not cut into wrong coordinates.
  if (curve == nullptr || point->size() != 1 + 2 * curve->size) return operation_error("could not export the key");
  nlohmann::json jwk = jwk_common(key, "EC");
  jwk["crv"] = curve->name;
  // Skips the 0x04 prefix: for P-256, x is bytes 1 to 32 and y is bytes 33 to 64.
  jwk["x"] = base64url(std::span(*point).subspan(1, curve->size));
  jwk["y"] = base64url(std::span(*point).subspan(1 + curve->size, curve->size));
  if (key.type == KeyType::private_key) {
    // Starting from null makes OpenSSL allocate the number, which owned then takes over.
    BIGNUM* secret = nullptr;
    if (EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) != 1) {
      return operation_error("could not read the private key");
    }
    Bignum owned(secret);
    // The curve's size is passed as the width because import_ec accepts d at exactly that size.
    jwk["d"] = base64url(bignum_bytes(owned.get(), curve->size));
  }
  return Output(std::move(jwk));
}

// Serves both signing and verifying: without a signature the job outputs the signature bytes, with
// one it outputs true or false. OpenSSL works with DER signatures while scripts use r followed by
// s at fixed width, so each branch converts between the two.
Outcome<Job> ecdsa_sign(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                        std::optional<Bytes> signature) {
  auto hash = hash_parameter(js, algorithm);
  if (!hash) return std::unexpected(hash.error());
  return Job([hash = *hash, key = std::move(key), data = std::move(data),
              signature = std::move(signature)]() -> Outcome<Output> {
    const Curve* curve = curve_named(key->algorithm.named_curve);
    if (curve == nullptr) return operation_error("unknown curve");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return operation_error("could not start the signature");
    // Frees the context on each way out of the job, the early error returns included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> owned(context, &EVP_MD_CTX_free);
    if (!signature) {
      std::size_t size = 0;
      // With no output buffer, EVP_DigestSign reports the largest size the signature can have. The
      // second call sets size to the real length, which varies with r and s: up to 72 bytes for
      // P-256.
      if (EVP_DigestSignInit(context, nullptr, hash->digest(), nullptr, key->pkey.get()) != 1 ||
          EVP_DigestSign(context, nullptr, &size, data.data(), data.size()) != 1) {
        return operation_error("could not sign the data");
      }
      Bytes der(size);
      if (EVP_DigestSign(context, der.data(), &size, data.data(), data.size()) != 1) {
        return operation_error("could not sign the data");
      }
      const unsigned char* cursor = der.data();
      // Parses size bytes, not der.size(), because the buffer may be longer than the signature
      // written into it.
      ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size));
      if (parsed == nullptr) return operation_error("could not sign the data");
      // r and s still belong to parsed, so their bytes are copied out before it is freed. Joined,
      // they make 64 bytes for P-256 and 132 for P-521.
      Bytes raw = bignum_bytes(ECDSA_SIG_get0_r(parsed), curve->size);
      Bytes s = bignum_bytes(ECDSA_SIG_get0_s(parsed), curve->size);
      ECDSA_SIG_free(parsed);
      raw.insert(raw.end(), s.begin(), s.end());
      return Output(std::move(raw));
    }
    // A signature of the wrong length is an answer of false, not an error. The check also keeps
    // the two reads below within the buffer.
    if (signature->size() != 2 * curve->size) return Output(false);
    ECDSA_SIG* parsed = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature->data(), static_cast<int>(curve->size), nullptr);
    BIGNUM* s = BN_bin2bn(signature->data() + curve->size, static_cast<int>(curve->size), nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On failure the three are
    // therefore freed one by one, null or not; after success, freeing parsed frees them too.
    if (parsed == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(parsed, r, s) != 1) {
      ECDSA_SIG_free(parsed);
      BN_free(r);
      BN_free(s);
      return operation_error("could not read the signature");
    }
    unsigned char* der = nullptr;
    const int der_size = i2d_ECDSA_SIG(parsed, &der);
    ECDSA_SIG_free(parsed);
    if (der_size <= 0) return operation_error("could not read the signature");
    // Only a result of 1 means a match; a mismatch and an OpenSSL failure both become false.
    const bool valid =
        EVP_DigestVerifyInit(context, nullptr, hash->digest(), nullptr, key->pkey.get()) == 1 &&
        EVP_DigestVerify(context, der, static_cast<std::size_t>(der_size), data.data(), data.size()) == 1;
    OPENSSL_free(der);
    return Output(valid);
  });
}

Outcome<Job> ecdh_derive_bits(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle base,
                              std::optional<int> length_bits) {
  // The peer key is unwrapped and checked here because that needs the engine. The order of the
  // checks decides which error a script sees when several apply.
  v8::Local<v8::Value> given = optional_parameter(js, algorithm, "public");
  if (given->IsUndefined()) return invalid_access("algorithm does not contain a public key");
  CryptoKey* public_key = unwrap<CryptoKey>(js, given);
  if (public_key == nullptr) return invalid_access("algorithm does not contain a public key");
  // Copying the handle keeps the key alive for the job even if the script's CryptoKey is collected
  // first.
  KeyHandle peer = public_key->key();
  if (peer->type != KeyType::public_key) return invalid_access("algorithm's public key is not a public key");
  if (peer->algorithm.name != base->algorithm.name) {
    return invalid_access("algorithm name does not match key algorithm name");
  }
  if (peer->algorithm.named_curve != base->algorithm.named_curve) {
    return invalid_access(base::format_message("keys have different curves %s and %s", base->algorithm.named_curve,
                                               peer->algorithm.named_curve));
  }
  if (base->type != KeyType::private_key) return invalid_access("base key is not a private key");
  return Job([base = std::move(base), peer = std::move(peer), length_bits]() -> Outcome<Output> {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, base->pkey.get(), nullptr);
    // Taken over before the null test; a unique_ptr does not call its deleter on null.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> owned(context, &EVP_PKEY_CTX_free);
    std::size_t size = 0;
    // The peer must be set before the derive call that, without a buffer, reports the size of the
    // secret.
    if (context == nullptr || EVP_PKEY_derive_init(context) != 1 ||
        EVP_PKEY_derive_set_peer(context, peer->pkey.get()) != 1 || EVP_PKEY_derive(context, nullptr, &size) != 1) {
      return operation_error("could not derive the shared secret");
    }
    Bytes secret(size);
    if (EVP_PKEY_derive(context, secret.data(), &size) != 1)
      return operation_error("could not derive the shared secret");
    secret.resize(size);
    // Without a length the whole secret is returned. Otherwise its leading bytes are kept: for
    // P-256, 128 bits keep 16 of 32 bytes, while 264 bits would need 33 and fail.
    if (length_bits) {
      const auto wanted = static_cast<std::size_t>(*length_bits) / 8;
      if (wanted > secret.size()) return operation_error("length is too large");
      secret.resize(wanted);
    }
    return Output(std::move(secret));
  });
}

}  // namespace vexa::js::modules::webcrypto
