#include <gtest/gtest.h>

#include "net/tls_auth.h"
#include "net/tls_cipher_suites.h"
#include "net/tls_version.h"

namespace vexa::net {
namespace {

// Version names and their wire numbers; a single name pins both ends, an object sets each.
TEST(TlsVersionTest, ReadsAndWritesVersions) {
  EXPECT_EQ(static_cast<int>(tls_version_from_name("tls1.0").value()), 0x0301);
  EXPECT_EQ(static_cast<int>(tls_version_from_name("tls1.3").value()), 0x0304);
  EXPECT_EQ(tls_version_from_name("").value(), TlsVersion::library_default);

  const auto single = TlsVersions::from_json("tls1.2").value().value();
  EXPECT_EQ(single, (TlsVersions{TlsVersion::tls1_2, TlsVersion::tls1_2}));
  const auto range = TlsVersions::from_json(nlohmann::json{{"min", "tls1.1"}, {"max", "tls1.3"}}).value().value();
  EXPECT_EQ(range, (TlsVersions{TlsVersion::tls1_1, TlsVersion::tls1_3}));
  const auto open_top = TlsVersions::from_json(nlohmann::json{{"min", "tls1.2"}}).value().value();
  EXPECT_EQ(open_top, (TlsVersions{TlsVersion::tls1_2, TlsVersion::library_default}));
  EXPECT_EQ(TlsVersions::from_json(nullptr).value(), std::nullopt);

  const base::OrderedJson written = range;
  EXPECT_EQ(written.dump(), R"({"min":"tls1.1","max":"tls1.3"})");
  EXPECT_EQ(TlsVersions::from_json(nlohmann::json::parse(written.dump())).value(), range);
  EXPECT_EQ(base::OrderedJson(open_top).dump(), R"({"min":"tls1.2","max":""})");

  for (const auto& bad : {nlohmann::json("ssl3.0"), nlohmann::json{{"max", "TLS1.2"}}, nlohmann::json(12)}) {
    EXPECT_FALSE(TlsVersions::from_json(bad).has_value()) << bad.dump();
  }
  EXPECT_EQ(TlsVersions::from_json("ssl3.0").error().message(), "unknown TLS version 'ssl3.0'");
  EXPECT_EQ(TlsVersions::from_json(nlohmann::json{{"max", "TLS1.2"}}).error().message(),
            "unknown TLS version 'TLS1.2'");
  EXPECT_EQ(TlsVersions::from_text("tls1.9").error().message(), "unknown TLS version 'tls1.9'");
}

// Cipher suites by name to IANA identifier and back; unknown names and identifiers fail.
TEST(TlsCipherSuitesTest, ReadsAndWritesSuites) {
  EXPECT_EQ(known_cipher_suites().size(), 25U);
  const auto suites = TlsCipherSuites::from_json(nlohmann::json{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                                                                "TLS_AES_256_GCM_SHA384", "TLS_RSA_WITH_RC4_128_SHA"})
                          .value()
                          .value();
  EXPECT_EQ(suites.ids, (std::vector<std::uint16_t>{0xc02f, 0x1302, 0x0005}));
  EXPECT_EQ(suites.to_json().value().dump(),
            R"(["TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256","TLS_AES_256_GCM_SHA384","TLS_RSA_WITH_RC4_128_SHA"])");
  EXPECT_EQ(cipher_suite_from_name("TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305").value()->openssl_name,
            "ECDHE-ECDSA-CHACHA20-POLY1305");
  EXPECT_TRUE(cipher_suite_from_id(0x1303).value()->tls13_only);
  EXPECT_EQ(TlsCipherSuites::from_text("TLS_AES_128_GCM_SHA256, TLS_CHACHA20_POLY1305_SHA256").value().ids,
            (std::vector<std::uint16_t>{0x1301, 0x1303}));
  EXPECT_EQ(TlsCipherSuites::from_json(nullptr).value(), std::nullopt);

  EXPECT_EQ(TlsCipherSuites::from_json(nlohmann::json{"TLS_NULL_WITH_NULL_NULL"}).error().message(),
            "unknown cipher suite 'TLS_NULL_WITH_NULL_NULL'");
  EXPECT_EQ(TlsCipherSuites::from_text("AES128-SHA").error().message(), "unknown cipher suite 'AES128-SHA'");
  EXPECT_EQ((TlsCipherSuites{{0x1301, 0x00ff}}).to_json().error().message(), "unknown cipher suite id '255'");
}

constexpr const char* k_certificate = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
constexpr const char* k_key = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";

// Client certificates: entries read and written as JSON, with the key and certificate checks.
TEST(TlsAuthTest, ReadsEntriesAndChecksPem) {
  const nlohmann::json entry = {{"domains", {"example.com"}}, {"cert", k_certificate}, {"key", k_key}};
  const auto entries = tls_auth_from_json(nlohmann::json::array({entry})).value().value();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(entries[0].password, "");
  EXPECT_EQ(nlohmann::json(entries[0]), entry);
  EXPECT_EQ(tls_auth_from_text(nlohmann::json::array({entry}).dump()).value(), entries);
  EXPECT_EQ(tls_auth_from_json(nullptr).value(), std::nullopt);

  auto with_password = entry;
  with_password["password"] = "secret";
  EXPECT_EQ(nlohmann::json(tls_auth_from_json(nlohmann::json::array({with_password})).value()->at(0)), with_password);

  struct Failure {
    nlohmann::json entry;
    const char* message;
  };
  auto replaced = [&](const char* field, nlohmann::json value) {
    auto changed = entry;
    changed[field] = std::move(value);
    return changed;
  };
  for (const Failure& f : {
           Failure{replaced("key", "not a pem key"), "failed to decode PEM key"},
           Failure{replaced("key", "-----BEGIN PRIVATE KEY-----\n!!!\n-----END PRIVATE KEY-----"),
                   "failed to decode PEM key"},
           Failure{replaced("key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----"),
                   "encrypted pkcs8 formatted key is not supported"},
           Failure{replaced("cert", k_key), "failed to decode PEM certificate"},
           Failure{replaced("cert", nullptr), "failed to decode PEM certificate"},
           Failure{replaced("domains", "example.com"), R"('"example.com"' is not a valid tlsAuth domains value)"},
           Failure{replaced("password", 12), "'12' is not a valid tlsAuth password value"},
       }) {
    auto read = tls_auth_from_json(nlohmann::json::array({f.entry}));
    ASSERT_FALSE(read.has_value()) << f.entry.dump();
    EXPECT_EQ(read.error().message(), f.message);
  }
  EXPECT_EQ(
      tls_auth_from_json(nlohmann::json{{"cert", k_certificate}}).error().message(),
      R"('{"cert":"-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n"}' is not a valid tlsAuth value)");
  EXPECT_FALSE(tls_auth_from_text("[{").has_value());
}

}  // namespace
}  // namespace vexa::net
