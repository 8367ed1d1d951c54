/*
 * Converts EVP_PKEY keys to and from DER, builds them from OpenSSL parameters, and wraps them in
 * KeyData with the usages a script asked for. An import first gets a bare EVP_PKEY from
 * key_from_der or key_from_parameters and then passes it to make_single_key; a generated key goes
 * to make_key_pair. Both makers test the requested usages against what the family allows before
 * they fill in a KeyData. Failures come back as the error of an Outcome.
 */
#include "js/modules/webcrypto/asymmetric_key.h"

#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <string>

#include "base/message_format.h"

namespace vexa::js::modules::webcrypto {

namespace {
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free>;
}  // namespace

// Takes over the caller's reference. Null gives an empty pointer, so an OpenSSL result can be
// passed straight in and tested once afterwards.
std::shared_ptr<EVP_PKEY> share_pkey(EVP_PKEY* pkey) {
  if (pkey == nullptr) return nullptr;
  return std::shared_ptr<EVP_PKEY>(pkey, PkeyFree{});
}

void ParamBuildFree::operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }

Outcome<Bytes> der_of(const KeyData& key, KeyFormat format) {
  // A null der makes the i2d functions allocate the buffer, which is freed below once its bytes
  // are copied. The size starts at -1 so that a failed PKCS#8 conversion, which skips the
  // encoding, ends in the same error.
  unsigned char* der = nullptr;
  int size = -1;
  if (format == KeyFormat::spki) {
    if (key.type != KeyType::public_key) return invalid_access("only public keys can be exported as spki");
    size = i2d_PUBKEY(key.pkey.get(), &der);
  } else {
    if (key.type != KeyType::private_key) return invalid_access("only private keys can be exported as pkcs8");
    Pkcs8 info(EVP_PKEY2PKCS8(key.pkey.get()));
    if (info) size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  }
  if (size <= 0 || der == nullptr) return operation_error("could not encode the key");
  Bytes bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

Outcome<std::shared_ptr<EVP_PKEY>> key_from_der(const Bytes& der, KeyFormat format, std::string_view key_type) {
  // The d2i functions move the cursor past what they parsed, and the check below wants it exactly
  // at the end: a 91-byte P-256 spki followed by one more byte is refused.
  const unsigned char* cursor = der.data();
  std::shared_ptr<EVP_PKEY> pkey;
  if (format == KeyFormat::spki) {
    pkey = share_pkey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  } else {
    Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (info) pkey = share_pkey(EVP_PKCS82PKEY(info.get()));
  }
  if (!pkey || cursor != der.data() + der.size()) {
    return data_error(base::format_message("invalid %s key data", format == KeyFormat::spki ? "spki" : "pkcs8"));
  }
  // OpenSSL keeps RSA-PSS as a type of its own, so a request for RSA accepts both. The view is
  // copied to a std::string because EVP_PKEY_is_a needs a terminated text.
  const bool matches = EVP_PKEY_is_a(pkey.get(), std::string(key_type).c_str()) == 1 ||
                       (key_type == "RSA" && EVP_PKEY_is_a(pkey.get(), "RSA-PSS") == 1);
  if (!matches) return data_error(base::format_message("the key data does not hold an %s key", key_type));
  return pkey;
}

Outcome<KeyPair> make_key_pair(std::shared_ptr<EVP_PKEY> pkey, const KeyAlgorithm& algorithm, const KeyRequest& request,
                               const PairUsages& allowed) {
  KeyUsages all = allowed.public_usages;
  all.insert(all.end(), allowed.private_usages.begin(), allowed.private_usages.end());
  if (auto checked = check_usages(request.usages, all); !checked) return std::unexpected(checked.error());
  auto public_key = std::make_shared<KeyData>();
  public_key->type = KeyType::public_key;
  public_key->extractable = true;
  public_key->algorithm = algorithm;
  public_key->usages = usages_within(request.usages, allowed.public_usages);
  // Both halves share one EVP_PKEY, private part included; the type field is what marks this half
  // as public, and der_of goes by it.
  public_key->pkey = pkey;
  auto private_key = std::make_shared<KeyData>();
  private_key->type = KeyType::private_key;
  private_key->extractable = request.extractable;
  private_key->algorithm = algorithm;
  private_key->usages = usages_within(request.usages, allowed.private_usages);
  private_key->pkey = std::move(pkey);
  // Asking for just verify on an ECDSA pair passes the first check but leaves the private half
  // without usages, and fails here.
  if (auto usable = require_usages(KeyType::private_key, private_key->usages); !usable) {
    return std::unexpected(usable.error());
  }
  return KeyPair{std::move(public_key), std::move(private_key)};
}

Outcome<KeyHandle> make_single_key(std::shared_ptr<EVP_PKEY> pkey, KeyType type, const KeyAlgorithm& algorithm,
                                   const KeyRequest& request, const PairUsages& allowed) {
  const KeyUsages& usages = type == KeyType::public_key ? allowed.public_usages : allowed.private_usages;
  if (auto checked = check_usages(request.usages, usages); !checked) return std::unexpected(checked.error());
  if (auto usable = require_usages(type, request.usages); !usable) return std::unexpected(usable.error());
  auto key = std::make_shared<KeyData>();
  key->type = type;
  key->extractable = request.extractable;
  key->algorithm = algorithm;
  key->usages = request.usages;
  key->pkey = std::move(pkey);
  return KeyHandle(std::move(key));
}

Outcome<std::shared_ptr<EVP_PKEY>> key_from_parameters(std::string_view key_type, OSSL_PARAM_BLD* build,
                                                       int selection) {
  OSSL_PARAM* parameters = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, std::string(key_type).c_str(), nullptr);
  EVP_PKEY* made = nullptr;
  // The chain stops at the first failure, and both frees run after it either way, as they accept
  // null. The builder stays with the caller.
  const bool built = parameters != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                     EVP_PKEY_fromdata(context, &made, selection, parameters) == 1;
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(parameters);
  if (!built || made == nullptr) return data_error("invalid key data");
  return share_pkey(made);
}

}  // namespace vexa::js::modules::webcrypto
