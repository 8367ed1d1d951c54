#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "support/self_signed_certificate.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using testing::TransportHarness;

// A server that demands a client certificate from its authority: the "tlsAuth" certificate gets
// the request through (chosen by its domain, or as the one without domains); without a matching
// certificate the server refuses the connection and the request fails with 1200.
TEST(ClientCertificates, RequiredByTheServer) {
  const test_support::CertificatePair authority = test_support::make_certificate_authority();
  const test_support::CertificatePair client = test_support::make_client_certificate(authority, "vexa client");
  test_support::HttpsTestServer server(
      test_support::HttpsServerSettings{.required_client_authority_pem = authority.certificate_pem});
  server.set_route("/", test_support::HttpsRoute{.body = "welcome"});

  struct Case {
    std::string name;
    std::vector<net::TlsAuth> tls_auth;
    bool passes;
  };
  const net::TlsAuth for_this_host{
      .domains = {"127.0.0.1"}, .cert = client.certificate_pem, .key = client.private_key_pem};
  const net::TlsAuth for_any_host{.cert = client.certificate_pem, .key = client.private_key_pem};
  const net::TlsAuth for_other_host{
      .domains = {"other.test"}, .cert = client.certificate_pem, .key = client.private_key_pem};
  const std::vector<Case> cases = {
      {"domain match", {for_this_host}, true},
      {"no domains", {for_any_host}, true},
      {"other domain only", {for_other_host}, false},
      {"no certificate", {}, false},
  };
  for (const Case& test : cases) {
    TransportOptions options;
    options.certificate_authorities_pem = server.ca_pem();
    options.tls_auth = test.tls_auth;
    TransportHarness harness(options);
    HttpResult result = harness.run(harness.request(server.base_url() + "/"));
    ASSERT_TRUE(result.has_value()) << test.name;
    if (test.passes) {
      EXPECT_EQ(result->error, "") << test.name;
      EXPECT_EQ(result->body, "welcome") << test.name;
      EXPECT_EQ(server.client_certificate_names().back(), "vexa client") << test.name;
    } else {
      // The server's alert arrives when the response is read: a TLS read failure (1200).
      EXPECT_EQ(result->status, 0) << test.name;
      EXPECT_EQ(result->error_code, 1200u) << test.name;
      EXPECT_NE(result->error.find("certificate required"), std::string::npos) << test.name << ": " << result->error;
    }
  }
  EXPECT_EQ(server.request_count("/"), 2u);
}

}  // namespace
}  // namespace vexa::http
