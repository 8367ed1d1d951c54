/*
 * Implements the three RSA algorithms on OpenSSL: key generation, import and export, signatures,
 * and OAEP encryption. Each entry point that takes the script lock reads and checks its parameters
 * right away, then returns a Job that owns what it needs and does the OpenSSL work later. The hash
 * is fixed when a key is made and is read back from the key for signing and encrypting. One table
 * of JWK members drives both import and export, which keeps the two in step.
 */
#include "js/modules/webcrypto/rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>

#include "base/message_format.h"
#include "js/modules/webcrypto/asymmetric_key.h"
#include "js/modules/webcrypto/jwk.h"

namespace vexa::js::modules::webcrypto {

namespace {

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The JWK members of an RSA key and the OpenSSL parameters they fill, public ones first.
struct RsaMember {
  const char* jwk;
  const char* parameter;
};
// The order matters. Import and export stop after n and e for a public key, and import treats what
// follows d as the extra members a private key must have.
constexpr std::array<RsaMember, 8> k_members{{
    {"n", OSSL_PKEY_PARAM_RSA_N},
    {"e", OSSL_PKEY_PARAM_RSA_E},
    {"d", OSSL_PKEY_PARAM_RSA_D},
    {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
    {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},
    {"dp", OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {"dq", OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {"qi", OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
}};

// The first list is for the public key and the second for the private one. The two signature
// schemes share the last line.
PairUsages usages_for(std::string_view name) {
  if (name == "RSA-OAEP") return {{KeyUsage::encrypt, KeyUsage::wrap_key}, {KeyUsage::decrypt, KeyUsage::unwrap_key}};
  return {{KeyUsage::verify}, {KeyUsage::sign}};
}

// OAEP with SHA-1 is the one name without digits. With digits of 256 the others become
// RSA-OAEP-256, PS256 and RS256.
std::string jwk_algorithm(std::string_view name, const HashAlgorithm* hash) {
  if (name == "RSA-OAEP") return hash->name == "SHA-1" ? "RSA-OAEP" : "RSA-OAEP-" + std::string(hash->jwk_digits);
  return (name == "RSA-PSS" ? "PS" : "RS") + std::string(hash->jwk_digits);
}

Bytes public_exponent_of(EVP_PKEY* pkey) {
  // Must start as null: OpenSSL then allocates the number, and the caller has to free it, which
  // the Bignum below does.
  BIGNUM* exponent = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) return {};
  Bignum owned(exponent);
  return bignum_bytes(owned.get());
}

// Size and exponent are read from the finished key, not from the request, so imported and
// generated keys are described the same way.
KeyAlgorithm rsa_algorithm(std::string_view name, const HashAlgorithm* hash, EVP_PKEY* pkey) {
  KeyAlgorithm algorithm;
  algorithm.name = std::string(name);
  algorithm.hash = hash;
  algorithm.modulus_length = EVP_PKEY_get_bits(pkey);
  algorithm.public_exponent = public_exponent_of(pkey);
  return algorithm;
}

// The exponent as a number once its leading zero bytes are gone; checked the way key generation needs.
Outcome<std::uint64_t> public_exponent_value(const Bytes& bytes) {
  std::uint64_t value = 0;
  std::size_t significant = 0;
  for (std::uint8_t byte : bytes) {
    // Only leading zeros are dropped. For 00 01 00 01 the first byte is skipped, the inner zero
    // counts, and three significant bytes give 65537.
    if (significant == 0 && byte == 0) continue;
    ++significant;
    if (significant > 4) return operation_error("public exponent too large");
    value = (value << 8) | byte;
  }
  // Zero is let through here so that the next check reports it as too small; 2 is reported as even
  // and 1 as too small.
  if (value % 2 == 0 && value != 0) return operation_error("public exponent is even");
  if (value < 3) return operation_error("public exponent too small");
  return value;
}

Outcome<KeyHandle> import_rsa(const std::string& name, const HashAlgorithm* hash, KeyFormat format,
                              const KeyInput& input, const KeyRequest& request) {
  const PairUsages allowed = usages_for(name);
  if (format == KeyFormat::spki || format == KeyFormat::pkcs8) {
    auto pkey = key_from_der(std::get<Bytes>(input), format, "RSA");
    if (!pkey) return std::unexpected(pkey.error());
    // Has to be read before the key is moved into make_single_key.
    KeyAlgorithm algorithm = rsa_algorithm(name, hash, pkey->get());
    return make_single_key(std::move(*pkey), format == KeyFormat::spki ? KeyType::public_key : KeyType::private_key,
                           algorithm, request, allowed);
  }
  const auto& jwk = std::get<nlohmann::json>(input);
  if (auto checked = check_jwk(jwk, "RSA", jwk_algorithm(name, hash), request); !checked) {
    return std::unexpected(checked.error());
  }
  // The presence of d alone decides whether the JWK is taken as a private key.
  const bool is_private = jwk_has(jwk, "d");
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!build) return operation_error("could not build the key");
  // The builder keeps pointers to the pushed numbers until the parameters are made from it, so
  // they must live until key_from_parameters returns. Growing the vector moves the owners, not the
  // numbers themselves.
  std::vector<Bignum> numbers;
  for (const RsaMember& member : k_members) {
    if (!is_private && numbers.size() == 2) break;
    // With n, e and d read, a missing member gets this message naming the whole set; a missing n
    // or e is reported by jwk_bytes instead.
    if (is_private && numbers.size() >= 3 && !jwk_has(jwk, member.jwk)) {
      return data_error("invalid jwk: private RSA keys need p, q, dp, dq and qi");
    }
    auto bytes = jwk_bytes(jwk, member.jwk);
    if (!bytes) return std::unexpected(bytes.error());
    numbers.push_back(bignum_from(*bytes));
    if (!numbers.back() || OSSL_PARAM_BLD_push_BN(build.get(), member.parameter, numbers.back().get()) != 1) {
      return operation_error("could not build the key");
    }
  }
  auto pkey = key_from_parameters("RSA", build.get(), is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
  if (!pkey) return std::unexpected(pkey.error());
  if (is_private) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey->get(), nullptr));
    // The numbers arrive separately and may each be well formed without belonging together, so
    // OpenSSL checks the private part against the public one.
    if (!context || EVP_PKEY_pairwise_check(context.get()) != 1) return data_error("invalid RSA key data");
  }
  KeyAlgorithm algorithm = rsa_algorithm(name, hash, pkey->get());
  return make_single_key(std::move(*pkey), is_private ? KeyType::private_key : KeyType::public_key, algorithm, request,
                         allowed);
}

// Sets the padding of an RSA-PSS signature; salt_length is ignored for PKCS #1 v1.5.
bool set_signature_padding(EVP_PKEY_CTX* context, std::string_view name, const HashAlgorithm* hash, int salt_length) {
  if (name != "RSA-PSS") return true;
  // The padding mode goes first, since OpenSSL accepts a salt length only in PSS mode. MGF1 uses
  // the same hash as the message.
  return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(context, salt_length) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(context, hash->digest()) == 1;
}

}  // namespace

bool is_rsa(std::string_view name) { return name == "RSASSA-PKCS1-v1_5" || name == "RSA-PSS" || name == "RSA-OAEP"; }

Outcome<Job> generate_rsa_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request) {
  auto modulus_length = number_parameter(js, algorithm, "modulusLength");
  if (!modulus_length) return std::unexpected(modulus_length.error());
  auto exponent = bytes_parameter(js, algorithm, "publicExponent");
  if (!exponent) return std::unexpected(exponent.error());
  auto hash = hash_parameter(js, algorithm);
  if (!hash) return std::unexpected(hash.error());
  auto exponent_value = public_exponent_value(*exponent);
  if (!exponent_value) return std::unexpected(exponent_value.error());
  // The range is tested before the cast, so NaN and huge values do not reach it. 2048 passes; 2052
  // leaves a remainder of 4 and fails.
  if (!(*modulus_length >= 1024 && *modulus_length <= 16384) || static_cast<int>(*modulus_length) % 8 != 0) {
    return operation_error("invalid modulus length, should be a multiple of 8 from 1024 to 16384");
  }
  const PairUsages allowed = usages_for(algorithm.name);
  // One request covers both keys of the pair, so a usage is acceptable if either side allows it.
  // make_key_pair gets the two lists separately.
  KeyUsages all = allowed.public_usages;
  all.insert(all.end(), allowed.private_usages.begin(), allowed.private_usages.end());
  if (auto checked = check_usages(request.usages, all); !checked) return std::unexpected(checked.error());
  return Job([name = algorithm.name, bits = static_cast<unsigned int>(*modulus_length), hash = *hash,
              exponent = *exponent_value, request]() -> Outcome<Output> {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Bignum public_exponent(BN_new());
    EVP_PKEY* made = nullptr;
    // The chain stops at the first failure, and its order is needed: the context must be set up
    // for key generation before it takes the size and exponent. OpenSSL copies the exponent, so
    // public_exponent is still freed here.
    if (!context || !public_exponent || BN_set_word(public_exponent.get(), exponent) != 1 ||
        EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), public_exponent.get()) != 1 ||
        EVP_PKEY_generate(context.get(), &made) != 1) {
      return operation_error("could not generate the key");
    }
    auto pkey = share_pkey(made);
    auto pair = make_key_pair(pkey, rsa_algorithm(name, hash, made), request, usages_for(name));
    if (!pair) return std::unexpected(pair.error());
    return Output(std::move(*pair));
  });
}

Outcome<Job> import_rsa_key(JsLock& js, const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                            const KeyRequest& request) {
  // Past this point import_rsa can take the input as bytes for spki and pkcs8 and as a document
  // for jwk.
  if (format == KeyFormat::raw) return unsupported_format(format);
  auto hash = hash_parameter(js, algorithm);
  if (!hash) return std::unexpected(hash.error());
  return Job([name = algorithm.name, hash = *hash, format, input = std::move(input), request]() -> Outcome<Output> {
    auto key = import_rsa(name, hash, format, input, request);
    if (!key) return std::unexpected(key.error());
    return Output(std::move(*key));
  });
}

Outcome<Output> export_rsa_key(const KeyData& key, KeyFormat format) {
  if (format == KeyFormat::raw) return unsupported_format(format);
  if (format == KeyFormat::spki || format == KeyFormat::pkcs8) {
    auto der = der_of(key, format);
    if (!der) return std::unexpected(der.error());
    return Output(std::move(*der));
  }
  nlohmann::json jwk = jwk_common(key, "RSA");
  jwk["alg"] = jwk_algorithm(key.algorithm.name, key.algorithm.hash);
  for (const RsaMember& member : k_members) {
    // Once e has been written a public key is complete; reading on would fail, as it has no
    // private numbers.
    if (key.type == KeyType::public_key && jwk.contains("e")) break;
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key.pkey.get(), member.parameter, &number) != 1) {
      return operation_error("could not read the key");
    }
    Bignum owned(number);
    jwk[member.jwk] = base64url(bignum_bytes(owned.get()));
  }
  return Output(std::move(jwk));
}

Outcome<Job> rsa_sign(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                      std::optional<Bytes> signature) {
  // Stays 0 for PKCS #1 v1.5, where set_signature_padding returns before looking at it.
  int salt_length = 0;
  if (algorithm.name == "RSA-PSS") {
    auto given = number_parameter(js, algorithm, "saltLength");
    if (!given) return std::unexpected(given.error());
    if (*given == 0) {
      return failure("ImplementationError",
                     "saltLength 0 is not supported: signing would use the maximum salt length and verifying "
                     "would detect the salt length, so the results could differ");
    }
    if (!(*given > 0 && *given <= 4096)) return operation_error("invalid saltLength");
    salt_length = static_cast<int>(*given);
  }
  return Job([name = algorithm.name, salt_length, key = std::move(key), data = std::move(data),
              signature = std::move(signature)]() -> Outcome<Output> {
    const HashAlgorithm* hash = key->algorithm.hash;
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // Filled in by the init calls and owned by the digest context, so it must not be freed
    // separately.
    EVP_PKEY_CTX* key_context = nullptr;
    if (!context) return operation_error("could not start the signature");
    if (!signature) {
      // Signing takes two calls: without a buffer OpenSSL reports the largest possible size, with
      // one it signs and sets the size really used.
      std::size_t size = 0;
      if (EVP_DigestSignInit(context.get(), &key_context, hash->digest(), nullptr, key->pkey.get()) != 1 ||
          !set_signature_padding(key_context, name, hash, salt_length) ||
          EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size()) != 1) {
        return operation_error("could not sign the data");
      }
      Bytes signed_bytes(size);
      if (EVP_DigestSign(context.get(), signed_bytes.data(), &size, data.data(), data.size()) != 1) {
        return operation_error("could not sign the data");
      }
      signed_bytes.resize(size);
      return Output(std::move(signed_bytes));
    }
    // A setup step that fails also gives false, so verification answers with a bool and reports no
    // error once the context exists.
    const bool valid =
        EVP_DigestVerifyInit(context.get(), &key_context, hash->digest(), nullptr, key->pkey.get()) == 1 &&
        set_signature_padding(key_context, name, hash, salt_length) &&
        EVP_DigestVerify(context.get(), signature->data(), signature->size(), data.data(), data.size()) == 1;
    return Output(valid);
  });
}

// Encrypts or decrypts one block, with no splitting of longer data. A 2048-bit key with SHA-256
// takes at most 256 - 2 * 32 - 2 = 190 bytes, and more than that fails in the Job.
Outcome<Job> rsa_oaep_cipher(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                             Direction direction) {
  Bytes label;
  v8::Local<v8::Value> given = optional_parameter(js, algorithm, "label");
  if (!given->IsUndefined()) {
    if (!is_byte_source(given)) return type_error("label must be an ArrayBuffer, TypedArray, or DataView");
    // Copied now because the script could change its buffer before the Job runs.
    label = copy_bytes(given);
  }
  return Job([key = std::move(key), data = std::move(data), label = std::move(label), direction]() -> Outcome<Output> {
    const bool encrypting = direction == Direction::encrypt;
    const HashAlgorithm* hash = key->algorithm.hash;
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey.get(), nullptr));
    // Gives one message per direction, whichever step failed.
    const auto failed = [&] {
      return operation_error(encrypting ? "could not encrypt data" : "could not decrypt data");
    };
    // The init call selects the operation and must precede the settings, and OAEP padding must be
    // set before its hashes.
    if (!context || (encrypting ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), hash->digest()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), hash->digest()) != 1) {
      return failed();
    }
    if (!label.empty()) {
      // The context takes over the copy.
      void* copy = OPENSSL_memdup(label.data(), label.size());
      if (copy == nullptr ||
          EVP_PKEY_CTX_set0_rsa_oaep_label(context.get(), copy, static_cast<int>(label.size())) != 1) {
        // Ownership passes to the context only on success, so a refused copy is still ours to
        // free; a null copy is accepted.
        OPENSSL_free(copy);
        return failed();
      }
    }
    std::size_t size = 0;
    // Called twice: with null it stores an upper bound in size, with a buffer it reads size as the
    // room available and stores the length written.
    auto run = [&](unsigned char* out) {
      return encrypting ? EVP_PKEY_encrypt(context.get(), out, &size, data.data(), data.size())
                        : EVP_PKEY_decrypt(context.get(), out, &size, data.data(), data.size());
    };
    if (run(nullptr) != 1) return failed();
    Bytes output(size);
    if (run(output.data()) != 1) return failed();
    // Decrypted data is usually shorter than the bound, so the unused tail is cut off.
    output.resize(size);
    return Output(std::move(output));
  });
}

}  // namespace vexa::js::modules::webcrypto
