/*
 * Reads a PEM certificate and describes it as JSON: names, validity, alternative names, signature
 * algorithm, fingerprint and public key. Each entry point parses the first PEM block and passes
 * the OpenSSL certificate to helpers that build one part each. Input that can't be parsed fails
 * the call, and so does an unsupported key when the full record is asked for; other fields that
 * can't be read come out as an empty or placeholder value. The helpers borrow names and keys from
 * the parsed certificate, which must therefore live until the JSON is built.
 */
#include "js/modules/x509/certificate_fields.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/message_format.h"
#include "net/pem.h"

namespace vexa::js::modules::x509 {

namespace {

// OpenSSL allocates the certificate, so it has to be released with X509_free and not with delete.
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;

// OpenSSL's reason for the last failure, with its error queue emptied.
std::string openssl_reason() {
  // Takes the oldest queued error and drops the rest, so that a later failure can't report them. A
  // code of 0 means nothing was queued, and a general text is used.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "malformed certificate";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// The certificate of the first PEM block, with its DER bytes.
struct ParsedCertificate {
  Certificate certificate;
  // Kept beside the parsed form because the fingerprint is a hash of exactly these bytes.
  std::string der;
};

// Later blocks, such as the rest of a chain, are ignored. If the first block holds something other
// than a certificate, the DER parse fails and reports OpenSSL's reason.
base::Result<ParsedCertificate> read_certificate(std::string_view pem) {
  auto blocks = net::decode_pem_blocks(pem);
  if (blocks.empty()) return base::fail("failed to decode certificate PEM file");
  ParsedCertificate parsed{nullptr, std::move(blocks.front().bytes)};
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a cursor of its own.
  const auto* cursor = reinterpret_cast<const unsigned char*>(parsed.der.data());
  parsed.certificate.reset(d2i_X509(nullptr, &cursor, static_cast<long>(parsed.der.size())));
  if (parsed.certificate == nullptr) {
    return base::fail(base::format_message("failed to parse certificate: %s", openssl_reason()));
  }
  return parsed;
}

// Converts whatever string type the certificate uses to UTF-8. A negative length means the
// conversion failed and left no buffer to free.
std::string utf8_text(const ASN1_STRING* value) {
  unsigned char* text = nullptr;
  const int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0) return {};
  // Built from the length and not up to the first zero byte, so a value with an embedded zero
  // isn't cut short.
  std::string result(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  OPENSSL_free(text);
  return result;
}

std::string dotted_identifier(const ASN1_OBJECT* object) {
  std::array<char, 128> text{};
  const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  return length > 0 ? std::string(text.data()) : std::string();
}

// Every value of one attribute, in the order of the name.
std::vector<std::string> attribute_values(const X509_NAME* name, int nid) {
  std::vector<std::string> values;
  // Each search starts after the index it is given, so -1 begins at the first entry, and a
  // negative result ends the loop.
  for (int index = X509_NAME_get_index_by_NID(name, nid, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(name, nid, index)) {
    // The entry and its data belong to the name and must not be freed here.
    values.push_back(utf8_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index))));
  }
  return values;
}

// A missing attribute gives an empty string, which looks the same as an attribute with an empty
// value.
std::string first_value(const X509_NAME* name, int nid) {
  auto values = attribute_values(name, nid);
  return values.empty() ? std::string() : std::move(values.front());
}

base::OrderedJson every_attribute(const X509_NAME* name) {
  auto names = base::OrderedJson::array();
  for (int index = 0; index < X509_NAME_entry_count(name); ++index) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    names.push_back({{"type", dotted_identifier(X509_NAME_ENTRY_get_object(entry))},
                     {"value", utf8_text(X509_NAME_ENTRY_get_data(entry))}});
  }
  return names;
}

// A name may repeat an attribute. The organizational units keep all their values as a list, empty
// if there are none; the other single fields keep the first, and repeats appear only under
// "names".
base::OrderedJson subject_record(const X509_NAME* name) {
  return {{"commonName", first_value(name, NID_commonName)},
          {"country", first_value(name, NID_countryName)},
          {"postalCode", first_value(name, NID_postalCode)},
          {"stateOrProvinceName", first_value(name, NID_stateOrProvinceName)},
          {"localityName", first_value(name, NID_localityName)},
          {"streetAddress", first_value(name, NID_streetAddress)},
          {"organizationName", first_value(name, NID_organizationName)},
          {"organizationalUnitName", attribute_values(name, NID_organizationalUnitName)},
          {"names", every_attribute(name)}};
}

// Has fewer fields than the subject: an issuer's postal code, street address and organizational
// units are found only under "names".
base::OrderedJson issuer_record(const X509_NAME* name) {
  return {{"commonName", first_value(name, NID_commonName)},
          {"country", first_value(name, NID_countryName)},
          {"stateOrProvinceName", first_value(name, NID_stateOrProvinceName)},
          {"localityName", first_value(name, NID_localityName)},
          {"organizationName", first_value(name, NID_organizationName)},
          {"names", every_attribute(name)}};
}

std::string rfc3339_time(const ASN1_TIME* time) {
  std::tm parts{};
  // The null check matters because ASN1_TIME_to_tm takes null to mean the current time, which
  // would pass for a real date.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  std::array<char, 32> text{};
  // The parsed time is in UTC, so the fixed "Z" is correct. The result has 20 characters and fits
  // the buffer with its ending zero.
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

// An IPv4 address mapped into IPv6 reads as the IPv4 address it holds.
std::string ip_address_text(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  const int length = ASN1_STRING_length(address);
  static constexpr std::array<unsigned char, 12> k_mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (length == 4) return inet_ntop(AF_INET, bytes, text.data(), text.size()) != nullptr ? text.data() : "";
  // Only 4 and 16 bytes form an address; another length, such as 8, reads as "?".
  if (length != 16) return "?";
  // The length is known to be 16 here, so comparing 12 prefix bytes and reading the 4 after them
  // stays within the data.
  if (std::equal(k_mapped_prefix.begin(), k_mapped_prefix.end(), bytes)) {
    return inet_ntop(AF_INET, bytes + 12, text.data(), text.size()) != nullptr ? text.data() : "";
  }
  return inet_ntop(AF_INET6, bytes, text.data(), text.size()) != nullptr ? text.data() : "";
}

// Groups the names by kind: DNS names, emails, IP addresses, then URIs. A certificate that lists a
// URI before a DNS name still gives the DNS name first.
base::OrderedJson alt_names(X509* certificate) {
  // The list is a new allocation owned by this function. It is null when the extension is absent
  // or can't be decoded, which the loop condition and GENERAL_NAMES_free both accept.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::vector<std::string> dns_names, emails, addresses, uris;
  for (int index = 0; names != nullptr && index < sk_GENERAL_NAME_num(names); ++index) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, index);
    switch (name->type) {
      case GEN_DNS: dns_names.push_back(utf8_text(name->d.dNSName)); break;
      case GEN_EMAIL: emails.push_back(utf8_text(name->d.rfc822Name)); break;
      case GEN_IPADD: addresses.push_back(ip_address_text(name->d.iPAddress)); break;
      case GEN_URI: uris.push_back(utf8_text(name->d.uniformResourceIdentifier)); break;
      // Other kinds, such as directory names, are left out of the result.
      default: break;
    }
  }
  GENERAL_NAMES_free(names);
  // A failed decode may leave errors queued, which a later openssl_reason() would otherwise report
  // as its own.
  ERR_clear_error();
  auto all = base::OrderedJson::array();
  for (const auto* group : {&dns_names, &emails, &addresses, &uris}) {
    for (const auto& name : *group) all.push_back(name);
  }
  return all;
}

std::string signature_algorithm(X509* certificate) {
  int digest = NID_undef;
  int key = NID_undef;
  // The digest is needed only for RSA-PSS, where one identifier covers every hash and the actual
  // one is in the signature's parameters.
  X509_get_signature_info(certificate, &digest, &key, nullptr, nullptr);
  switch (X509_get_signature_nid(certificate)) {
    case NID_md2WithRSAEncryption: return "MD2-RSA";
    case NID_md5WithRSAEncryption: return "MD5-RSA";
    case NID_sha1WithRSAEncryption: return "SHA1-RSA";
    case NID_sha256WithRSAEncryption: return "SHA256-RSA";
    case NID_sha384WithRSAEncryption: return "SHA384-RSA";
    case NID_sha512WithRSAEncryption: return "SHA512-RSA";
    // A digest other than these three, including one that stayed undefined, leaves the switch and
    // reads as unknown.
    case NID_rsassaPss:
      if (digest == NID_sha256) return "SHA256-RSAPSS";
      if (digest == NID_sha384) return "SHA384-RSAPSS";
      if (digest == NID_sha512) return "SHA512-RSAPSS";
      break;
    case NID_dsaWithSHA1: return "DSA-SHA1";
    case NID_dsa_with_SHA256: return "DSA-SHA256";
    case NID_ecdsa_with_SHA1: return "ECDSA-SHA1";
    case NID_ecdsa_with_SHA256: return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384: return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512: return "ECDSA-SHA512";
    case NID_ED25519: return "Ed25519";
    default: break;
  }
  return "UnknownSignatureAlgorithm";
}

// Gives the SHA-1 of the whole DER encoding as an array of 20 numbers from 0 to 255, or an empty
// array if hashing fails.
base::OrderedJson fingerprint(const std::string& der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  auto bytes = base::OrderedJson::array();
  if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) return bytes;
  // Stops at the digest's real length, since the buffer is sized for the largest hash.
  for (unsigned int index = 0; index < length; ++index) bytes.push_back(digest[index]);
  return bytes;
}

// A big number parameter of the key as decimal text: key sizes are beyond a script number's precision.
std::string decimal_parameter(const EVP_PKEY* key, const char* parameter) {
  // Starting from null makes OpenSSL allocate the number, so it is freed below, as is the text
  // from BN_bn2dec. A parameter the key lacks gives an empty string.
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, parameter, &number) != 1) return {};
  char* text = BN_bn2dec(number);
  std::string result = text != nullptr ? text : "";
  OPENSSL_free(text);
  BN_free(number);
  return result;
}

std::string curve_name(const EVP_PKEY* key) {
  std::array<char, 64> group{};
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(), nullptr) != 1) {
    return {};
  }
  // Prefers the NIST name: "prime256v1" becomes "P-256". A curve without one, such as "secp256k1",
  // keeps OpenSSL's name.
  const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group.data()));
  return nist != nullptr ? nist : group.data();
}

base::Result<base::OrderedJson> public_key(X509* certificate) {
  // The key is borrowed from the certificate and must not be freed. Null means OpenSSL couldn't
  // decode it, and the errors that left are cleared because a fixed message is returned.
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  ERR_clear_error();
  if (key == nullptr) return base::fail("unsupported public key algorithm");
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      BIGNUM* exponent = nullptr;
      // The exponent is small enough in practice to be a number, such as 65537, while the modulus
      // is given as text. It stays 0 if it can't be read.
      double exponent_value = 0;
      if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) == 1) {
        exponent_value = static_cast<double>(BN_get_word(exponent));
        BN_free(exponent);
      }
      return base::OrderedJson{{"algorithm", "RSA"},
                               {"key", {{"n", decimal_parameter(key, OSSL_PKEY_PARAM_RSA_N)}, {"e", exponent_value}}}};
    }
    case EVP_PKEY_DSA:
      return base::OrderedJson{{"algorithm", "DSA"},
                               {"key",
                                {{"p", decimal_parameter(key, OSSL_PKEY_PARAM_FFC_P)},
                                 {"q", decimal_parameter(key, OSSL_PKEY_PARAM_FFC_Q)},
                                 {"g", decimal_parameter(key, OSSL_PKEY_PARAM_FFC_G)},
                                 {"y", decimal_parameter(key, OSSL_PKEY_PARAM_PUB_KEY)}}}};
    case EVP_PKEY_EC:
      return base::OrderedJson{{"algorithm", "ECDSA"},
                               {"key",
                                {{"curve", curve_name(key)},
                                 {"x", decimal_parameter(key, OSSL_PKEY_PARAM_EC_PUB_X)},
                                 {"y", decimal_parameter(key, OSSL_PKEY_PARAM_EC_PUB_Y)}}}};
    // An Ed25519 key ends here, although signature_algorithm() can name an Ed25519 signature.
    default: return base::fail("unsupported public key algorithm");
  }
}

}  // namespace

base::Result<base::OrderedJson> parse_certificate(std::string_view pem) {
  auto parsed = read_certificate(pem);
  if (!parsed) return base::fail(parsed.error());
  X509* certificate = parsed->certificate.get();
  // The key is read first because, once the certificate is parsed, it is the only part that can
  // fail the call.
  auto key = public_key(certificate);
  if (!key) return base::fail(key.error());
  return base::OrderedJson{{"subject", subject_record(X509_get_subject_name(certificate))},
                           {"issuer", issuer_record(X509_get_issuer_name(certificate))},
                           {"notBefore", rfc3339_time(X509_get0_notBefore(certificate))},
                           {"notAfter", rfc3339_time(X509_get0_notAfter(certificate))},
                           {"altNames", alt_names(certificate)},
                           {"signatureAlgorithm", signature_algorithm(certificate)},
                           {"fingerPrint", fingerprint(parsed->der)},
                           {"publicKey", std::move(*key)}};
}

// Never looks at the public key, so it also works for certificates whose key type makes
// parse_certificate() fail.
base::Result<base::OrderedJson> certificate_subject(std::string_view pem) {
  auto parsed = read_certificate(pem);
  if (!parsed) return base::fail(parsed.error());
  return subject_record(X509_get_subject_name(parsed->certificate.get()));
}

base::Result<base::OrderedJson> certificate_issuer(std::string_view pem) {
  auto parsed = read_certificate(pem);
  if (!parsed) return base::fail(parsed.error());
  // The name points into the certificate, which `parsed` keeps alive until the record has been
  // built.
  return issuer_record(X509_get_issuer_name(parsed->certificate.get()));
}

// A certificate without alternative names gives an empty array, not an error.
base::Result<base::OrderedJson> certificate_alt_names(std::string_view pem) {
  auto parsed = read_certificate(pem);
  if (!parsed) return base::fail(parsed.error());
  return alt_names(parsed->certificate.get());
}

}  // namespace vexa::js::modules::x509
