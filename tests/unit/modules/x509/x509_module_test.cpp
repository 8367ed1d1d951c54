/*
 * Checks the script module's certificate functions by comparing them with a second reader. The
 * openssl command makes self-signed certificates in a temporary directory, a Node.js script prints
 * its reading of each one as JSON, and parse() run in a VU prints its own record, which is then
 * compared field by field. The second test does its checks inside the script itself and only looks
 * at the resulting error in C++. Both tests need the openssl command, and the first also needs
 * node.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/json.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;

// Owns a fresh directory for one test. The destructor removes it with everything inside, so the
// keys, certificates and reader script last exactly as long as the object, and paths into it must
// not be used afterwards.
struct TemporaryDirectory {
  TemporaryDirectory() {
    // mkdtemp replaces the six X characters in place, so the text must end with them and must sit
    // in a writable string rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-x509-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A file that cannot be opened gives an empty string and no error of its own; make_certificate
// relies on run_checked having already recorded the failed command.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Failures are recorded with EXPECT because ASSERT macros cannot be used in a function that
// returns a value. The caller therefore goes on after a failure, with empty text when there is no
// result, or with whatever the command printed when it exited with a nonzero status.
std::string run_checked(const std::vector<std::string>& argv) {
  auto result = base::run_child_process(argv, "", {.timeout = base::Duration(std::chrono::seconds(60))});
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  if (!result) return {};
  EXPECT_EQ(result->exit_status, 0) << argv[0] << ": " << result->stderr_text;
  return result->stdout_text;
}

// A self-signed certificate made by the openssl command with the given key and signature options.
std::string make_certificate(const std::filesystem::path& directory, const std::string& name,
                             std::vector<std::string> key_options) {
  // The order of the subject and alternative names matters to the tests. The subject has seven
  // attributes, C first and CN last, with OU given twice to exercise repeated values. The
  // alternative names mix their kinds on purpose, so a reader that kept certificate order would
  // not match the expected grouping, and the last IP is an IPv4 address in mapped form, expected
  // back as 10.0.0.1. -nodes leaves the key unencrypted, so the command does not stop to ask for a
  // passphrase.
  std::vector<std::string> argv{"openssl",
                                "req",
                                "-x509",
                                "-nodes",
                                "-days",
                                "30",
                                "-keyout",
                                (directory / (name + ".key")).string(),
                                "-out",
                                (directory / (name + ".pem")).string(),
                                "-subj",
                                "/C=SE/ST=Skane/L=Malmo/O=Vexa Test/OU=Load/OU=Perf/CN=" + name + ".example",
                                "-addext",
                                "subjectAltName=DNS:a.example,IP:127.0.0.1,email:ops@example.com,DNS:b.example,"
                                "URI:https://example.com/x,IP:::1,IP:::ffff:10.0.0.1"};
  // The key type, digest and padding come from the caller, so the same subject and names are
  // tested under each kind of key.
  argv.insert(argv.end(), key_options.begin(), key_options.end());
  run_checked(argv);
  return read_text(directory / (name + ".pem"));
}

// What Node.js reads of the same certificate, in the shape of parse()'s record (the fields Node.js
// exposes): subject attributes, alternative names grouped by kind, validity, SHA-1 fingerprint and
// the public key's fields as decimal texts.
constexpr const char* k_node_reader = R"(
const { X509Certificate } = require('crypto');
const cert = new X509Certificate(require('fs').readFileSync(process.argv[2]));
const attributes = {};
for (const line of cert.subject.split('\n')) {
  const at = line.indexOf('=');
  (attributes[line.slice(0, at)] ||= []).push(line.slice(at + 1));
}
const groups = { DNS: [], email: [], IP: [], URI: [] };
for (const entry of cert.subjectAltName.split(', ')) {
  let [kind, value] = [entry.slice(0, entry.indexOf(':')), entry.slice(entry.indexOf(':') + 1)];
  if (kind === 'IP Address') {
    kind = 'IP';
    if (value.includes(':')) value = new URL('http://[' + value + ']').hostname.slice(1, -1);
    const mapped = /^::ffff:([0-9a-f]+):([0-9a-f]+)$/.exec(value);
    if (mapped) value = [mapped[1], mapped[2]].map((h) => parseInt(h, 16)).map((n) => [n >> 8, n & 255]).flat().join('.');
  }
  groups[kind].push(value);
}
const time = (text) => new Date(text).toISOString().replace('.000Z', 'Z');
const decimal = (base64url) => BigInt('0x' + Buffer.from(base64url, 'base64url').toString('hex')).toString();
const jwk = cert.publicKey.export({ format: 'jwk' });
const curves = { 'P-256': 'P-256', 'P-384': 'P-384', 'P-521': 'P-521' };
const publicKey = cert.publicKey.asymmetricKeyType === 'rsa'
  ? { algorithm: 'RSA', key: { n: decimal(jwk.n), e: Number(decimal(jwk.e)) } }
  : { algorithm: 'ECDSA', key: { curve: curves[jwk.crv], x: decimal(jwk.x), y: decimal(jwk.y) } };
console.log(JSON.stringify({
  commonName: attributes.CN[0], country: attributes.C[0], stateOrProvinceName: attributes.ST[0],
  localityName: attributes.L[0], organizationName: attributes.O[0], organizationalUnitName: attributes.OU,
  altNames: [...groups.DNS, ...groups.email, ...groups.IP, ...groups.URI],
  notBefore: time(cert.validFrom), notAfter: time(cert.validTo),
  fingerPrint: cert.fingerprint.split(':').map((hex) => parseInt(hex, 16)),
  publicKey,
}));
)";

// The record of each certificate, read by the module in a VU, printed as one JSON line.
base::OrderedJson parsed_in_vexa(const std::string& pem) {
  // Dumping the PEM text as JSON yields a quoted string with its line breaks escaped, which can be
  // pasted into the script as a literal.
  ModuleScriptRunner runner(
      "import { parse } from 'vexa/crypto/x509';\n"
      "const pem = " +
      base::OrderedJson(pem).dump() +
      ";\n"
      "export default function () { console.log(JSON.stringify(parse(pem))); }\n");
  EXPECT_FALSE(runner.init_error) << error_text(runner.init_error);
  // Each early return hands back a value that is not an object, and the caller's is_object()
  // assertion stops the test there instead of comparing fields.
  if (runner.init_error) return {};
  auto vu = runner.new_vu(1);
  auto errors = run_iterations(*vu, 1);
  EXPECT_FALSE(errors.at(0)) << error_text(errors.at(0));
  auto lines = runner.console_lines();
  if (lines.empty()) return {};
  auto record = base::parse_ordered_json(lines.front());
  return record ? *record : base::OrderedJson();
}

// RSA and EC certificates read by the module agree with what Node.js reads of them; the fields
// Node.js does not give (attribute identifiers, signature algorithm) are checked against the
// options the certificates were made with.
TEST(X509Module, ParseAgreesWithNodeOnRsaAndEcCertificates) {
  TemporaryDirectory directory;
  const std::filesystem::path reader = directory.path / "read.js";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // node is started on the file.
  std::ofstream(reader) << k_node_reader;
  struct Case {
    std::string name;
    std::vector<std::string> key_options;
    std::string signature_algorithm;
  };
  // The pss case changes only the signature padding: its key is still made as rsa:2048, so the
  // public key is expected as plain RSA while the signature name becomes SHA384-RSAPSS. The digest
  // leads in the RSA names and trails in the ECDSA one.
  const std::vector<Case> cases{
      {"rsa", {"-newkey", "rsa:2048", "-sha256"}, "SHA256-RSA"},
      {"pss", {"-newkey", "rsa:2048", "-sha384", "-sigopt", "rsa_padding_mode:pss"}, "SHA384-RSAPSS"},
      {"ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-sha384"}, "ECDSA-SHA384"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string pem = make_certificate(directory.path, each.name, each.key_options);
    // The PEM path is the script's process.argv[2], after node itself and the script path. If node
    // fails and prints nothing, parsing the empty text fails and the assertion below ends the test
    // before the result is dereferenced.
    auto expected = base::parse_ordered_json(
        run_checked({"node", reader.string(), (directory.path / (each.name + ".pem")).string()}));
    ASSERT_TRUE(expected);
    const base::OrderedJson record = parsed_in_vexa(pem);
    ASSERT_TRUE(record.is_object());
    for (const char* field : {"commonName", "country", "stateOrProvinceName", "localityName", "organizationName",
                              "organizationalUnitName"}) {
      EXPECT_EQ(record["subject"][field], (*expected)[field]) << field;
      // A self-signed certificate names itself as issuer, so the expected subject values serve for
      // both sides. The unit names are compared for the subject only.
      if (std::string(field) != "organizationalUnitName") {
        EXPECT_EQ(record["issuer"][field], (*expected)[field]) << field;
      }
    }
    for (const char* field : {"altNames", "notBefore", "notAfter", "fingerPrint", "publicKey"}) {
      // Arrays are compared with their order, so altNames must come as DNS, email, IP and then
      // URI, and fingerPrint as a list of byte values rather than hex text.
      EXPECT_EQ(record[field], (*expected)[field]) << field;
    }
    EXPECT_EQ(record["signatureAlgorithm"], each.signature_algorithm);
    // The subject was made without a postal code, and parse() still gives the field as an empty
    // string. getIssuer(), checked in the next test, leaves the key out instead.
    EXPECT_EQ(record["subject"]["postalCode"], "");
    EXPECT_EQ(record["subject"]["names"].size(), 7U);
    EXPECT_EQ(record["subject"]["names"][0], (base::OrderedJson{{"type", "2.5.4.6"}, {"value", "SE"}}));
    EXPECT_EQ(record["subject"]["names"][6]["type"], "2.5.4.3");
  }
}

// A DSA key is read with its parameters; a key type outside RSA, DSA and ECDSA fails parse() but
// not the functions that read only the names. Texts without a certificate fail with the module's messages.
TEST(X509Module, KeyKindsAndBadInputs) {
  TemporaryDirectory directory;
  run_checked({"openssl", "dsaparam", "-out", (directory.path / "dsa.params").string(), "2048"});
  const std::string dsa =
      make_certificate(directory.path, "dsa", {"-newkey", "dsa:" + (directory.path / "dsa.params").string()});
  const std::string ed25519 = make_certificate(directory.path, "ed", {"-newkey", "ed25519"});
  // The PEM framing is well formed but its content is no certificate, so this text passes the PEM
  // step and fails in the later one, with a different message from "just text".
  const std::string not_der = "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n";
  // The script's expect() throws with the name of the failed check, so a single error comes back
  // that tells which check broke. thrown() returns "(nothing)" when a call succeeds, which makes a
  // missing exception fail the comparison too.
  auto [runner, error] = testing::run_once(
      "import * as x509 from 'vexa/crypto/x509';\n"
      "const dsa = " +
      base::OrderedJson(dsa).dump() + ", ed = " + base::OrderedJson(ed25519).dump() +
      ", notDer = " + base::OrderedJson(not_der).dump() + R"(;
const expect = (what, ok) => { if (!ok) throw new Error(what); };
const thrown = (call) => { try { call(); } catch (e) { return e.message; } return '(nothing)'; };
export default function () {
  const record = x509.parse(dsa);
  expect('dsa key', record.publicKey.algorithm === 'DSA' && /^[0-9]{600,}$/.test(record.publicKey.key.p) &&
      record.publicKey.key.y.length > 100 && record.signatureAlgorithm === 'DSA-SHA256');
  expect('ed25519 key', thrown(() => x509.parse(ed)) === 'unsupported public key algorithm');
  expect('ed25519 subject', x509.getSubject(ed).commonName === 'ed.example' &&
      x509.getIssuer(ed).organizationName === 'Vexa Test' && x509.getAltNames(ed)[0] === 'a.example');
  expect('issuer has no postal code', !('postalCode' in x509.getIssuer(ed)));
  for (const call of [x509.parse, x509.getSubject, x509.getIssuer, x509.getAltNames]) {
    expect('no block ' + call.name, thrown(() => call('just text')) === 'failed to decode certificate PEM file');
    expect('not der ' + call.name, thrown(() => call(notDer)).startsWith('failed to parse certificate: '));
  }
}
)");
  EXPECT_FALSE(error) << error_text(error);
}

}  // namespace
}  // namespace vexa::js
