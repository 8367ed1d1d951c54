#include "cli/run_start_checks.h"

#include <gtest/gtest.h>

#include "support/self_signed_certificate.h"

namespace vexa::cli {
namespace {

config::RuntimeOptions default_runtime_options() { return config::RuntimeOptions{}; }

config::Options options_with_dns_ttl(const std::string& ttl) {
  config::Options options;
  options.dns.ttl = base::NullString::of(ttl);
  return options;
}

// Whether the check passes, or the message it fails with (and that its exit code is 104).
std::string problem_of(const base::Status& status) {
  if (status) return "";
  EXPECT_EQ(status.error().exit_code(), base::ExitCode::bad_config) << status.error().message();
  return status.error().message();
}

// A DNS cache lifetime that cannot be read fails before the test starts; every readable one passes.
TEST(RunStartChecks, DnsTtl) {
  struct Case {
    std::string ttl;
    std::string problem;
  };
  for (const Case& c : std::vector<Case>{{"abc", "invalid \"dns\" option: invalid DNS TTL: abc"},
                                         {"-1s", "invalid \"dns\" option: invalid DNS TTL: -1s"},
                                         {"", ""},
                                         {"0", ""},
                                         {"inf", ""},
                                         {"1500", ""},
                                         {"2m30s", ""}}) {
    EXPECT_EQ(problem_of(check_run_settings(options_with_dns_ttl(c.ttl), default_runtime_options(), {})), c.problem)
        << c.ttl;
  }
}

// A malformed VEXA_DEBUG_DAP fails before the test starts; a well-formed one, an empty one or none passes.
TEST(RunStartChecks, DebugAdapterAddress) {
  struct Case {
    std::string address;
    std::string problem;
  };
  for (const Case& c : std::vector<Case>{
           {"9229", "invalid VEXA_DEBUG_DAP: address 9229: missing port in address"},
           {"localhost:", "invalid VEXA_DEBUG_DAP: address localhost:: invalid port \"\""},
           {"localhost:http", "invalid VEXA_DEBUG_DAP: address localhost:http: invalid port \"http\""},
           {"127.0.0.1:65536", "invalid VEXA_DEBUG_DAP: address 127.0.0.1:65536: invalid port \"65536\""},
           {"127.0.0.1:-1", "invalid VEXA_DEBUG_DAP: address 127.0.0.1:-1: invalid port \"-1\""},
           {"::1:9229", "invalid VEXA_DEBUG_DAP: address ::1:9229: too many colons in address"},
           {"[::1:9229", "invalid VEXA_DEBUG_DAP: address [::1:9229: missing ']' in address"},
           {"a]:9229", "invalid VEXA_DEBUG_DAP: address a]:9229: unexpected ']' in address"},
           {"", ""},
           {":9229", ""},
           {"127.0.0.1:0", ""},
           {"localhost:65535", ""},
           {"[::1]:9229", ""},
       }) {
    EXPECT_EQ(problem_of(check_run_settings({}, default_runtime_options(), {{"VEXA_DEBUG_DAP", c.address}})), c.problem)
        << c.address;
  }
  EXPECT_EQ(problem_of(check_run_settings({}, default_runtime_options(), {})), "");
}

// Client certificates are loaded as a VU would load them: a wrong or missing key password fails
// before the test starts, naming the entry but never the password; the right one passes.
TEST(RunStartChecks, ClientCertificateKeyPassword) {
  const auto authority = test_support::make_certificate_authority();
  const auto client = test_support::make_client_certificate(authority, "client");
  const std::string encrypted = test_support::encrypt_private_key(client.private_key_pem, "right horse");
  auto options_with = [&](std::vector<std::string> passwords) {
    config::Options options;
    options.tls_auth.emplace();
    for (const auto& password : passwords) {
      options.tls_auth->push_back(net::TlsAuth{{}, client.certificate_pem, encrypted, password});
    }
    return options;
  };
  EXPECT_EQ(problem_of(check_run_settings(options_with({"right horse", "right horse"}), default_runtime_options(), {})),
            "");
  const std::string wrong =
      problem_of(check_run_settings(options_with({"right horse", "wrong horse"}), default_runtime_options(), {}));
  EXPECT_EQ(wrong,
            "invalid \"tlsAuth\" option: tlsAuth entry 2: failed to parse TLS client key: the password does not "
            "decrypt the key");
  EXPECT_EQ(problem_of(check_run_settings(options_with({""}), default_runtime_options(), {})),
            "invalid \"tlsAuth\" option: tlsAuth entry 1: failed to parse TLS client key: the key is encrypted and no "
            "password was given");

  // A certificate whose key belongs to another one.
  config::Options mismatched;
  mismatched.tls_auth = std::vector<net::TlsAuth>{{{}, client.certificate_pem, authority.private_key_pem, ""}};
  EXPECT_NE(problem_of(check_run_settings(mismatched, default_runtime_options(), {})).find("the key does not match"),
            std::string::npos);
}

// A traces output is refused as not available yet; "none" (the default) passes.
TEST(RunStartChecks, TracesOutput) {
  config::RuntimeOptions runtime_options;
  EXPECT_EQ(problem_of(check_run_settings({}, runtime_options, {})), "");
  runtime_options.traces_output = base::NullString::of("none");
  EXPECT_EQ(problem_of(check_run_settings({}, runtime_options, {})), "");
  for (const std::string output : {"otel", "otel=http://127.0.0.1:4318/v1/traces", "jaeger", ""}) {
    runtime_options.traces_output = base::NullString::of(output);
    const std::string problem = problem_of(check_run_settings({}, runtime_options, {}));
    EXPECT_TRUE(problem.starts_with("the traces output \"" + output + "\" is not available in this build yet"))
        << problem;
  }
}

// Several problems are reported together in one error.
TEST(RunStartChecks, ProblemsReportedTogether) {
  config::RuntimeOptions runtime_options;
  runtime_options.traces_output = base::NullString::of("otel");
  const std::string problem =
      problem_of(check_run_settings(options_with_dns_ttl("abc"), runtime_options, {{"VEXA_DEBUG_DAP", "nowhere"}}));
  EXPECT_TRUE(
      problem.starts_with("the test cannot start:\n\t- invalid \"dns\" option: invalid DNS TTL: abc\n\t- "
                          "invalid VEXA_DEBUG_DAP: address nowhere: missing port in address\n\t- the traces "
                          "output \"otel\""))
      << problem;
}

}  // namespace
}  // namespace vexa::cli
