/*
 * Runs an incremental digest or HMAC over OpenSSL contexts. A factory sets either m_digest or
 * m_mac, and the later methods test m_digest to choose the matching OpenSSL calls. Script calls go
 * through update and digest, which convert values and delegate to add and result, the byte-level
 * pair that C++ callers can use directly. A Hasher must come from a factory, since one made
 * otherwise has neither context.
 */
#include "js/modules/crypto/hasher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "js/engine/module_helpers.h"
#include "js/modules/crypto/digest_encoding.h"
#include "js/modules/crypto/hash_algorithms.h"

namespace vexa::js::modules::crypto {

// The deleters are defined here because the header includes only OpenSSL's type declarations, not
// the functions that free the contexts.
void Hasher::FreeDigest::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
void Hasher::FreeMac::operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }

base::Result<std::shared_ptr<Hasher>> Hasher::for_hash(std::string_view algorithm) {
  auto md = find_hash_algorithm(algorithm);
  if (!md) return base::fail(md.error());
  auto hasher = std::make_shared<Hasher>();
  hasher->m_digest.reset(EVP_MD_CTX_new());
  // Allocation and initialisation failures share one error; the null test must come first, as init
  // needs a context.
  if (!hasher->m_digest || EVP_DigestInit_ex2(hasher->m_digest.get(), *md, nullptr) != 1) {
    return base::fail(base::format_message("could not start the %s digest", algorithm));
  }
  return hasher;
}

base::Result<std::shared_ptr<Hasher>> Hasher::for_hmac(std::string_view algorithm, std::span<const std::uint8_t> key) {
  auto md = find_hash_algorithm(algorithm);
  if (!md) return base::fail(md.error());
  auto mac = hmac_algorithm();
  if (!mac) return base::fail(mac.error());
  auto hasher = std::make_shared<Hasher>();
  hasher->m_mac.reset(EVP_MAC_CTX_new(*mac));
  // The parameter is read during init only; OpenSSL takes a non-const pointer.
  std::string digest_name = EVP_MD_get0_name(*md);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key still needs an address: a null one means "keep the previous key".
  static constexpr std::uint8_t k_no_key = 0;
  const std::uint8_t* key_bytes = key.empty() ? &k_no_key : key.data();
  if (!hasher->m_mac || EVP_MAC_init(hasher->m_mac.get(), key_bytes, key.size(), params) != 1) {
    return base::fail(base::format_message("could not start the %s HMAC", algorithm));
  }
  return hasher;
}

base::Status Hasher::add(std::span<const std::uint8_t> bytes) {
  // Adding nothing leaves the state unchanged, and returning early avoids handing OpenSSL the null
  // pointer an empty span may hold.
  if (bytes.empty()) return {};
  const int added = m_digest ? EVP_DigestUpdate(m_digest.get(), bytes.data(), bytes.size())
                             : EVP_MAC_update(m_mac.get(), bytes.data(), bytes.size());
  if (added != 1) return base::fail("could not add the bytes to the digest");
  return {};
}

base::Result<std::vector<std::uint8_t>> Hasher::result() const {
  std::vector<std::uint8_t> out;
  if (m_digest) {
    // Finalising ends a context, so it is done on a copy. That keeps the running state open for
    // further add calls and lets this method be const.
    std::unique_ptr<EVP_MD_CTX, FreeDigest> copy(EVP_MD_CTX_new());
    out.resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_digest.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), out.data(), &size) != 1) {
      return base::fail("could not finish the digest");
    }
    // The buffer starts at the largest digest size and shrinks to the bytes written, such as 32
    // for SHA-256.
    out.resize(size);
    return out;
  }
  // The same copy-then-finish approach for HMAC; the duplicate carries the key along with the
  // bytes added so far.
  std::unique_ptr<EVP_MAC_CTX, FreeMac> copy(EVP_MAC_CTX_dup(m_mac.get()));
  out.resize(EVP_MAX_MD_SIZE);
  std::size_t size = 0;
  if (!copy || EVP_MAC_final(copy.get(), out.data(), &size, out.size()) != 1) {
    return base::fail("could not finish the HMAC");
  }
  out.resize(size);
  return out;
}

base::Status Hasher::update(JsLock& js, v8::Local<v8::Value> input) {
  // Conversion finishes before the state is touched, so an input that cannot be converted leaves
  // the running digest as it was.
  auto bytes = to_bytes(js, input);
  if (!bytes) return base::fail(bytes.error());
  return add(*bytes);
}

base::Result<v8::Local<v8::Value>> Hasher::digest(JsLock& js, std::string encoding) {
  auto bytes = result();
  if (!bytes) return base::fail(bytes.error());
  return encode_digest(js, *bytes, encoding);
}

}  // namespace vexa::js::modules::crypto
