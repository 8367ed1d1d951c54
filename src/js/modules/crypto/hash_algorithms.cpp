/*
 * Maps the algorithm names scripts use to OpenSSL digests and supplies the HMAC implementation.
 * The first lookup that needs OpenSSL builds one process-wide Library holding a private context
 * and the fetched algorithms; later calls only read it. Missing algorithms stay null there and
 * become errors when asked for. The returned pointers belong to the Library, so callers must not
 * free them.
 */
#include "js/modules/crypto/hash_algorithms.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>

#include "base/message_format.h"

namespace vexa::js::modules::crypto {

namespace {

struct NamedAlgorithm {
  std::string_view script_name;
  const char* library_name;
};

// The position in this table is also the index into Library::digests, so both are walked with the
// same index.
constexpr std::array<NamedAlgorithm, 9> k_algorithms{{
    {"md4", "MD4"},
    {"md5", "MD5"},
    {"sha1", "SHA1"},
    {"sha256", "SHA256"},
    {"sha384", "SHA384"},
    {"sha512", "SHA512"},
    {"sha512_224", "SHA512-224"},
    {"sha512_256", "SHA512-256"},
    {"ripemd160", "RIPEMD160"},
}};

struct Library {
  OSSL_LIB_CTX* context = nullptr;
  bool legacy_loaded = false;
  std::array<EVP_MD*, k_algorithms.size()> digests{};
  EVP_MAC* hmac = nullptr;
};

// Built once, by the first caller, and never freed: OpenSSL's own exit handler may run before a
// static destructor, and freeing after it would touch a torn-down library.
const Library& library() {
  // Initialisation of a local static is thread-safe in C++, so concurrent first callers wait for
  // one build.
  static const Library* const built = [] {
    auto* made = new Library;
    made->context = OSSL_LIB_CTX_new();
    if (made->context == nullptr) return made;
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
    // it has to be loaded by name alongside the legacy provider.
    OSSL_PROVIDER_load(made->context, "default");
    made->legacy_loaded = OSSL_PROVIDER_load(made->context, "legacy") != nullptr;
    for (std::size_t index = 0; index < k_algorithms.size(); ++index) {
      // A failed fetch leaves null in this slot only, and the other algorithms stay usable.
      made->digests[index] = EVP_MD_fetch(made->context, k_algorithms[index].library_name, nullptr);
    }
    made->hmac = EVP_MAC_fetch(made->context, "HMAC", nullptr);
    return made;
  }();
  return *built;
}

}  // namespace

base::Result<const EVP_MD*> find_hash_algorithm(std::string_view name) {
  for (std::size_t index = 0; index < k_algorithms.size(); ++index) {
    // The name is compared before library() is called, so an unknown name never triggers the
    // OpenSSL setup.
    if (k_algorithms[index].script_name != name) continue;
    const Library& loaded = library();
    if (loaded.digests[index] != nullptr) return loaded.digests[index];
    if (!loaded.legacy_loaded) {
      return base::fail(base::format_message(
          "the algorithm %s is not available: OpenSSL's legacy provider could not be loaded", name));
    }
    return base::fail(base::format_message("the algorithm %s is not available in this OpenSSL", name));
  }
  return base::fail(base::format_message("invalid algorithm: %s", name));
}

base::Result<EVP_MAC*> hmac_algorithm() {
  const Library& loaded = library();
  if (loaded.hmac == nullptr) return base::fail("HMAC is not available in this OpenSSL");
  return loaded.hmac;
}

}  // namespace vexa::js::modules::crypto
