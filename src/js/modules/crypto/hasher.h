#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "js/engine/binding.h"

namespace vexa::js::modules::crypto {

// What createHash and createHMAC give scripts: one running digest or HMAC. digest() reads the
// result of everything added so far and leaves the state as it was, so update() may go on after it.
class Hasher {
 public:
  // "invalid algorithm: %s" for a name that is not a known hash algorithm.
  static base::Result<std::shared_ptr<Hasher>> for_hash(std::string_view algorithm);
  // The same names, keyed with any bytes (an empty key included).
  static base::Result<std::shared_ptr<Hasher>> for_hmac(std::string_view algorithm, std::span<const std::uint8_t> key);

  base::Status add(std::span<const std::uint8_t> bytes);
  base::Result<std::vector<std::uint8_t>> result() const;

  // Script methods: update(input) adds a text's UTF-8, a byte view's or an ArrayBuffer's bytes;
  // digest(encoding) gives the result in a digest output encoding.
  base::Status update(JsLock& js, v8::Local<v8::Value> input);
  base::Result<v8::Local<v8::Value>> digest(JsLock& js, std::string encoding);

  static void bind(ClassBuilder<Hasher>& builder) {
    builder.name("Hasher").method<&Hasher::update>("update").method<&Hasher::digest>("digest");
  }

 private:
  struct FreeDigest {
    void operator()(EVP_MD_CTX* context) const;
  };
  struct FreeMac {
    void operator()(EVP_MAC_CTX* context) const;
  };

  // Exactly one of the two is set.
  std::unique_ptr<EVP_MD_CTX, FreeDigest> m_digest;
  std::unique_ptr<EVP_MAC_CTX, FreeMac> m_mac;
};

}  // namespace vexa::js::modules::crypto
