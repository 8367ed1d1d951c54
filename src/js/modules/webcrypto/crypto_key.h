#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "js/engine/binding.h"
#include "js/modules/webcrypto/algorithm.h"
#include "js/modules/webcrypto/web_crypto_error.h"

namespace vexa::js::modules::webcrypto {

enum class KeyType : std::uint8_t { secret, private_key, public_key };
std::string_view key_type_name(KeyType type);

// The usages a script may name, in the order a key lists them.
enum class KeyUsage : std::uint8_t { encrypt, decrypt, sign, verify, derive_key, derive_bits, wrap_key, unwrap_key };
using KeyUsages = std::vector<KeyUsage>;
std::string_view key_usage_name(KeyUsage usage);
bool has_usage(const KeyUsages& usages, KeyUsage usage);

// What `key.algorithm` shows; only the members of the key's family are set.
struct KeyAlgorithm {
  std::string name;
  // AES and HMAC keys, in bits.
  int length = 0;
  // HMAC and RSA keys.
  const HashAlgorithm* hash = nullptr;
  // EC keys: "P-256", "P-384" or "P-521".
  std::string named_curve;
  // RSA keys.
  int modulus_length = 0;
  Bytes public_exponent;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key's material and attributes; never changed once made, so it is shared freely between the VU's
// thread and the background work that uses it.
struct KeyData {
  // Wipes the secret bytes, so that freed memory holds no key.
  ~KeyData();
  KeyType type = KeyType::secret;
  bool extractable = false;
  KeyAlgorithm algorithm;
  KeyUsages usages;
  // Secret keys: the key bytes.
  Bytes secret;
  // Private and public keys.
  std::shared_ptr<EVP_PKEY> pkey;
};
using KeyHandle = std::shared_ptr<const KeyData>;

// What a generated key pair gives the script.
struct KeyPair {
  KeyHandle public_key;
  KeyHandle private_key;
};

// The script's CryptoKey: a host object holding the key, with `type`, `extractable`, `algorithm`
// and `usages` as read-only properties of each object.
class CryptoKey {
 public:
  explicit CryptoKey(KeyHandle key) : m_key(std::move(key)) {}
  static void bind(ClassBuilder<CryptoKey>& builder);
  const KeyHandle& key() const { return m_key; }

 private:
  KeyHandle m_key;
};

// The script object for a key; empty when the engine failed (an exception is pending).
v8::MaybeLocal<v8::Object> crypto_key_value(JsLock& js, KeyHandle key);
// `{ privateKey, publicKey }`.
v8::MaybeLocal<v8::Object> key_pair_value(JsLock& js, const KeyPair& pair);

// The usages a script passed: an array of known texts. Duplicates are dropped and the order made
// canonical. A usage outside `allowed` fails with a SyntaxError "invalid key usage: NAME".
Outcome<KeyUsages> read_usages(JsLock& js, v8::Local<v8::Value> value, const KeyUsages& allowed);
// The usages of `requested` that are also in `allowed` (a pair's public or private half).
KeyUsages usages_within(const KeyUsages& requested, const KeyUsages& allowed);
// A secret or private key must be usable for something.
Outcome<void> require_usages(KeyType type, const KeyUsages& usages);

}  // namespace vexa::js::modules::webcrypto
