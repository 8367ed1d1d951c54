#include "js/modules/grpc/connect_settings.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "base/message_format.h"
#include "js/modules/http/transport_setup.h"

namespace vexa::js::modules::grpc {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio memory_bio(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

bool is_certificate(const std::string& pem) {
  Bio bio = memory_bio(pem);
  X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (certificate == nullptr) return false;
  X509_free(certificate);
  return true;
}

// The key with its legacy PEM encryption undone.
base::Result<std::string> decrypted_key(const std::string& pem, const std::string& password) {
  const auto begin = pem.find("-----BEGIN ");
  if (begin == std::string::npos) return base::fail("failed to decode PEM key");
  if (pem.compare(begin, 32, "-----BEGIN ENCRYPTED PRIVATE KEY") == 0) {
    return base::fail("encrypted pkcs8 formatted key is not supported");
  }
  Bio in = memory_bio(pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, const_cast<char*>(password.c_str()));
  if (key == nullptr) return base::fail("failed to decode PEM key");
  Bio out(BIO_new(BIO_s_mem()));
  const int written = PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(key);
  if (written != 1) return base::fail("failed to decode PEM key");
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

bool key_matches(const std::string& cert, const std::string& key) {
  Bio cert_bio = memory_bio(cert);
  Bio key_bio = memory_bio(key);
  X509* certificate = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* private_key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  const bool matches =
      certificate != nullptr && private_key != nullptr && X509_check_private_key(certificate, private_key) == 1;
  X509_free(certificate);
  EVP_PKEY_free(private_key);
  return matches;
}

std::string host_of(const std::string& address) {
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    return address.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const auto colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(0, colon);
}

// The "tlsAuth" entry for a host: the first naming it, else the first naming no domain.
const net::TlsAuth* client_certificate_for(const std::vector<net::TlsAuth>& entries, const std::string& host) {
  for (const net::TlsAuth& entry : entries) {
    if (std::find(entry.domains.begin(), entry.domains.end(), host) != entry.domains.end()) return &entry;
  }
  for (const net::TlsAuth& entry : entries) {
    if (entry.domains.empty()) return &entry;
  }
  return nullptr;
}

// The client certificate and its key, decrypted; both must match.
base::Status use_client_certificate(vexa::grpc::TlsSettings& tls, const std::string& cert, std::string key,
                                    const std::string& password) {
  if (!password.empty()) {
    auto decrypted = decrypted_key(key, password);
    if (!decrypted) return base::fail(decrypted.error());
    key = std::move(*decrypted);
  }
  if (!key_matches(cert, key)) {
    return base::fail(
        "failed to append certificate from PEM: tls: failed to find any PEM data in certificate "
        "input or the key does not match it");
  }
  tls.certificate_chain = cert;
  tls.private_key = std::move(key);
  return {};
}

// gRPC offers TLS 1.2 and 1.3 and nothing else; a range that leaves either out cannot be kept.
bool keeps_grpc_versions(const net::TlsVersions& versions) {
  const auto min = static_cast<std::uint16_t>(versions.min);
  const auto max = static_cast<std::uint16_t>(versions.max);
  return (min == 0 || min <= static_cast<std::uint16_t>(net::TlsVersion::tls1_2)) &&
         (max == 0 || max >= static_cast<std::uint16_t>(net::TlsVersion::tls1_3));
}

}  // namespace

base::Result<ConnectPlan> connect_plan(VuState& state, std::shared_ptr<net::Resolver> resolver,
                                       const std::string& address, const ConnectParams& params) {
  const config::Options& options = state.options;
  ConnectPlan plan;
  // Only its address rules are used: gRPC opens the sockets itself.
  plan.dialer = std::make_shared<const net::Dialer>(http::dialer_settings_for(state, std::move(resolver)));
  plan.address = address;
  vexa::grpc::ConnectSettings& settings = plan.settings;
  settings.plaintext = params.plaintext;
  settings.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(params.timeout);
  settings.max_receive_size = params.max_receive_size;
  settings.max_send_size = params.max_send_size;
  // The authority names the address as given, not the address it resolved to.
  settings.authority = params.authority.empty() ? address : params.authority;
  settings.server_name = host_of(address);
  if (!options.user_agent.value().empty()) settings.user_agent = options.user_agent.value();
  settings.tls.verify_server = !options.insecure_skip_tls_verify.value();
  if (params.tls) {
    const TlsParams& tls = *params.tls;
    for (std::size_t i = 0; i < tls.cacerts.size(); ++i) {
      if (!is_certificate(tls.cacerts[i])) {
        return base::fail(base::format_message("failed to append ca certificate [%d] from PEM", i));
      }
      settings.tls.extra_root_certificates.push_back(tls.cacerts[i]);
    }
    if (!tls.cert.empty() && !tls.key.empty()) {
      VEXA_TRY(use_client_certificate(settings.tls, tls.cert, tls.key, tls.password));
    }
  }
  if (params.plaintext) return plan;
  // The VU's client certificates serve when the params give none.
  if (settings.tls.certificate_chain.empty() && options.tls_auth) {
    if (const net::TlsAuth* entry = client_certificate_for(*options.tls_auth, settings.server_name)) {
      VEXA_TRY(use_client_certificate(settings.tls, entry->cert, entry->key, entry->password));
    }
  }
  if (options.tls_version && !keeps_grpc_versions(*options.tls_version)) {
    plan.options_not_applied.emplace_back("tlsVersion",
                                          "gRPC connections offer TLS 1.2 and 1.3 whatever the range asks for");
  }
  if (options.tls_cipher_suites && !options.tls_cipher_suites->ids.empty()) {
    plan.options_not_applied.emplace_back("tlsCipherSuites", "gRPC connections use the gRPC library's cipher suites");
  }
  return plan;
}

base::Result<std::shared_ptr<vexa::grpc::Connection>> dial_planned(const ConnectPlan& plan) {
  auto target = plan.dialer->resolve_address(plan.address);
  if (!target) {
    const net::NetworkError& error = target.error();
    return base::fail(error.detail.empty() ? error.message
                                           : base::format_message("%s: %s", error.message, error.detail));
  }
  vexa::grpc::ConnectSettings settings = plan.settings;
  settings.target = target->ip.is_v4() ? base::format_message("ipv4:%s:%d", target->ip.to_string(), target->port)
                                       : base::format_message("ipv6:[%s]:%d", target->ip.to_string(), target->port);
  return vexa::grpc::dial(settings);
}

}  // namespace vexa::js::modules::grpc
