/*
 * Checks that vexa's WebCrypto and Node.js's can read each other's output, using one table of
 * JavaScript snippets that both sides run. The table is turned into module source text, vexa runs
 * it to produce a JSON line, and a Node.js child process gets that line on its standard input.
 * Node.js checks the data, then prints output of its own in the same form, which goes back into a
 * second vexa run for checking. The steps must run in this order because each takes the previous
 * one's output, so a failure before the last step ends the test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

// One algorithm family as both sides run it: `produce` makes keys and results and returns them as
// JSON-able data (exported keys, hex texts); `check` takes what the other side produced and throws
// unless it decrypts, verifies or derives the same. The same code runs in vexa and in Node.js.
struct Family {
  // Serves as the key in the JSON object and as the prefix of a failure message, so it need not be
  // an algorithm name, but it must be unique: a second row with the same name would overwrite the
  // first one's output. It is pasted between single quotes in the script, so it cannot hold a
  // quote or a backslash.
  const char* name;
  // Source of an async arrow function taking the subtle object. Its result passes through
  // JSON.stringify, which would turn an ArrayBuffer into an empty object, so binary values must go
  // through `hex` first. It stands as an array element, so it cannot end with a semicolon.
  const char* produce;
  // Source of an async arrow function taking the subtle object and this row's parsed `produce`
  // result. Texts and parameters that are not in that result, such as the additional data or the
  // tag length, are repeated here and must be changed in both places.
  const char* check;
};

// How a check compares depends on the algorithm. ECDSA, RSA-PSS and RSA-OAEP use fresh randomness,
// so their results are verified or decrypted, while RSASSA-PKCS1-v1_5 is deterministic and must
// give the identical signature. AES-KW has no wrapping to compare, so its row shows that the key
// imports with its full size: 256 bits are 32 bytes, or 64 hex digits. For PBKDF2 the derived AES
// key is 128 bits and the derived bits are 384 from the same parameters, so the key's 32 hex
// digits must begin the 96 digits of the bits.
const std::vector<Family> k_families = {
    {"digest",
     "async (s) => { const data = crypto.getRandomValues(new Uint8Array(100));\n"
     "  return { data: hex(data), sha1: hex(await s.digest('SHA-1', data)),\n"
     "    sha512: hex(await s.digest('SHA-512', data)) }; }",
     "async (s, o) => { expect(hex(await s.digest('SHA-1', unhex(o.data))) === o.sha1, 'sha1');\n"
     "  expect(hex(await s.digest('SHA-512', unhex(o.data))) === o.sha512, 'sha512'); }"},
    {"AES-GCM",
     "async (s) => { const key = await s.generateKey({ name: 'AES-GCM', length: 256 }, true,\n"
     "    ['encrypt', 'decrypt']);\n"
     "  const iv = crypto.getRandomValues(new Uint8Array(12));\n"
     "  const sealed = await s.encrypt({ name: 'AES-GCM', iv, additionalData: bytes('aad'), tagLength: 112 }, key,\n"
     "    bytes('gcm plain text'));\n"
     "  return { jwk: await s.exportKey('jwk', key), iv: hex(iv), sealed: hex(sealed) }; }",
     "async (s, o) => { const key = await s.importKey('jwk', o.jwk, 'AES-GCM', false, ['decrypt']);\n"
     "  const plain = await s.decrypt({ name: 'AES-GCM', iv: unhex(o.iv), additionalData: bytes('aad'),\n"
     "    tagLength: 112 }, key, unhex(o.sealed));\n"
     "  expect(text(plain) === 'gcm plain text', 'gcm'); }"},
    {"AES-CBC",
     "async (s) => { const key = await s.generateKey({ name: 'AES-CBC', length: 192 }, true, ['encrypt']);\n"
     "  const iv = crypto.getRandomValues(new Uint8Array(16));\n"
     "  const sealed = await s.encrypt({ name: 'AES-CBC', iv }, key, bytes('cbc plain text, two blocks'));\n"
     "  return { raw: hex(await s.exportKey('raw', key)), iv: hex(iv), sealed: hex(sealed) }; }",
     "async (s, o) => { const key = await s.importKey('raw', unhex(o.raw), 'AES-CBC', false, ['decrypt']);\n"
     "  const plain = await s.decrypt({ name: 'AES-CBC', iv: unhex(o.iv) }, key, unhex(o.sealed));\n"
     "  expect(text(plain) === 'cbc plain text, two blocks', 'cbc'); }"},
    {"AES-CTR",
     "async (s) => { const key = await s.generateKey({ name: 'AES-CTR', length: 128 }, true,\n"
     "    ['encrypt', 'decrypt']);\n"
     "  const counter = new Uint8Array(16); counter[0] = 7;\n"
     "  const sealed = await s.encrypt({ name: 'AES-CTR', counter, length: 64 }, key, bytes('ctr text over blocks'));\n"
     "  return { jwk: await s.exportKey('jwk', key), counter: hex(counter), sealed: hex(sealed) }; }",
     "async (s, o) => { const key = await s.importKey('jwk', o.jwk, 'AES-CTR', false, ['decrypt']);\n"
     "  const plain = await s.decrypt({ name: 'AES-CTR', counter: unhex(o.counter), length: 64 }, key,\n"
     "    unhex(o.sealed));\n"
     "  expect(text(plain) === 'ctr text over blocks', 'ctr'); }"},
    // Only the rightmost `length` bits count: here they wrap after two blocks and the bits left of
    // them (all ones) stay as they are.
    {"AES-CTR counter wrap",
     "async (s) => { const key = await s.generateKey({ name: 'AES-CTR', length: 256 }, true, ['encrypt']);\n"
     "  const counter = new Uint8Array(16).fill(255); counter[15] = 254;\n"
     "  const plain = 'ctr text long enough for five blocks of sixteen bytes, wrapping the count';\n"
     "  const sealed = await s.encrypt({ name: 'AES-CTR', counter, length: 8 }, key, bytes(plain));\n"
     "  return { raw: hex(await s.exportKey('raw', key)), counter: hex(counter), sealed: hex(sealed), plain }; }",
     "async (s, o) => { const key = await s.importKey('raw', unhex(o.raw), 'AES-CTR', false, ['decrypt']);\n"
     "  const plain = await s.decrypt({ name: 'AES-CTR', counter: unhex(o.counter), length: 8 }, key,\n"
     "    unhex(o.sealed));\n"
     "  expect(text(plain) === o.plain, 'ctr wrap'); }"},
    {"AES-KW",
     "async (s) => { const key = await s.generateKey({ name: 'AES-KW', length: 256 }, true,\n"
     "    ['wrapKey', 'unwrapKey']);\n"
     "  return { jwk: await s.exportKey('jwk', key) }; }",
     "async (s, o) => { const key = await s.importKey('jwk', o.jwk, 'AES-KW', true, ['unwrapKey']);\n"
     "  expect(hex(await s.exportKey('raw', key)).length === 64, 'kw'); }"},
    {"HMAC",
     "async (s) => { const key = await s.generateKey({ name: 'HMAC', hash: 'SHA-384' }, true,\n"
     "    ['sign', 'verify']);\n"
     "  return { jwk: await s.exportKey('jwk', key), mac: hex(await s.sign('HMAC', key, bytes('mac me'))) }; }",
     "async (s, o) => { const key = await s.importKey('jwk', o.jwk, { name: 'HMAC', hash: 'SHA-384' }, false,\n"
     "    ['verify']);\n"
     "  expect(await s.verify('HMAC', key, unhex(o.mac), bytes('mac me')), 'hmac');\n"
     "  expect(!(await s.verify('HMAC', key, unhex(o.mac), bytes('mac me!'))), 'hmac forged'); }"},
    {"ECDSA",
     "async (s) => { const out = {};\n"
     "  for (const namedCurve of ['P-256', 'P-384', 'P-521']) {\n"
     "    const pair = await s.generateKey({ name: 'ECDSA', namedCurve }, true, ['sign', 'verify']);\n"
     "    out[namedCurve] = { spki: hex(await s.exportKey('spki', pair.publicKey)),\n"
     "      raw: hex(await s.exportKey('raw', pair.publicKey)), jwk: await s.exportKey('jwk', pair.privateKey),\n"
     "      signature: hex(await s.sign({ name: 'ECDSA', hash: 'SHA-384' }, pair.privateKey, bytes('sign me'))) };\n"
     "  }\n"
     "  return out; }",
     "async (s, o) => { for (const [namedCurve, v] of Object.entries(o)) {\n"
     "    const algorithm = { name: 'ECDSA', namedCurve };\n"
     "    for (const format of ['spki', 'raw']) {\n"
     "      const key = await s.importKey(format, unhex(v[format]), algorithm, true, ['verify']);\n"
     "      expect(await s.verify({ name: 'ECDSA', hash: 'SHA-384' }, key, unhex(v.signature), bytes('sign me')),\n"
     "        namedCurve + format);\n"
     "    }\n"
     "    const signer = await s.importKey('jwk', v.jwk, algorithm, false, ['sign']);\n"
     "    const again = await s.sign({ name: 'ECDSA', hash: 'SHA-384' }, signer, bytes('again'));\n"
     "    const key = await s.importKey('spki', unhex(v.spki), algorithm, true, ['verify']);\n"
     "    expect(await s.verify({ name: 'ECDSA', hash: 'SHA-384' }, key, again, bytes('again')), namedCurve + 'jwk');\n"
     "  } }"},
    {"ECDH",
     "async (s) => { const a = await s.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);\n"
     "  const b = await s.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);\n"
     "  return { a: hex(await s.exportKey('pkcs8', a.privateKey)), b: await s.exportKey('jwk', b.publicKey),\n"
     "    shared: hex(await s.deriveBits({ name: 'ECDH', public: b.publicKey }, a.privateKey, 256)) }; }",
     "async (s, o) => { const algorithm = { name: 'ECDH', namedCurve: 'P-256' };\n"
     "  const a = await s.importKey('pkcs8', unhex(o.a), algorithm, false, ['deriveBits']);\n"
     "  const b = await s.importKey('jwk', o.b, algorithm, true, []);\n"
     "  expect(hex(await s.deriveBits({ name: 'ECDH', public: b }, a, 256)) === o.shared, 'ecdh'); }"},
    {"RSASSA-PKCS1-v1_5",
     "async (s) => { const pair = await s.generateKey({ name: 'RSASSA-PKCS1-v1_5', modulusLength: 2048,\n"
     "    publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256' }, true, ['sign', 'verify']);\n"
     "  return { spki: hex(await s.exportKey('spki', pair.publicKey)), pkcs8: hex(await s.exportKey('pkcs8',\n"
     "    pair.privateKey)), signature: hex(await s.sign('RSASSA-PKCS1-v1_5', pair.privateKey, bytes('pkcs1'))) }; }",
     "async (s, o) => { const algorithm = { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };\n"
     "  const key = await s.importKey('spki', unhex(o.spki), algorithm, true, ['verify']);\n"
     "  expect(await s.verify(algorithm, key, unhex(o.signature), bytes('pkcs1')), 'pkcs1');\n"
     "  const signer = await s.importKey('pkcs8', unhex(o.pkcs8), algorithm, false, ['sign']);\n"
     "  expect(hex(await s.sign(algorithm, signer, bytes('pkcs1'))) === o.signature, 'pkcs1 deterministic'); }"},
    {"RSA-PSS",
     "async (s) => { const pair = await s.generateKey({ name: 'RSA-PSS', modulusLength: 2048,\n"
     "    publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-512' }, true, ['sign', 'verify']);\n"
     "  return { jwk: await s.exportKey('jwk', pair.publicKey),\n"
     "    signature: hex(await s.sign({ name: 'RSA-PSS', saltLength: 64 }, pair.privateKey, bytes('pss'))) }; }",
     "async (s, o) => { const key = await s.importKey('jwk', o.jwk, { name: 'RSA-PSS', hash: 'SHA-512' }, true,\n"
     "    ['verify']);\n"
     "  expect(await s.verify({ name: 'RSA-PSS', saltLength: 64 }, key, unhex(o.signature), bytes('pss')), 'pss'); }"},
    {"RSA-OAEP",
     "async (s) => { const pair = await s.generateKey({ name: 'RSA-OAEP', modulusLength: 2048,\n"
     "    publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256' }, true, ['encrypt', 'decrypt']);\n"
     "  return { jwk: await s.exportKey('jwk', pair.privateKey), sealed: hex(await s.encrypt({ name: 'RSA-OAEP',\n"
     "    label: bytes('label') }, pair.publicKey, bytes('oaep text'))) }; }",
     "async (s, o) => { const key = await s.importKey('jwk', o.jwk, { name: 'RSA-OAEP', hash: 'SHA-256' }, false,\n"
     "    ['decrypt']);\n"
     "  const plain = await s.decrypt({ name: 'RSA-OAEP', label: bytes('label') }, key, unhex(o.sealed));\n"
     "  expect(text(plain) === 'oaep text', 'oaep'); }"},
    {"PBKDF2",
     "async (s) => { const password = crypto.getRandomValues(new Uint8Array(20));\n"
     "  const salt = crypto.getRandomValues(new Uint8Array(16));\n"
     "  const base = await s.importKey('raw', password, 'PBKDF2', false, ['deriveBits', 'deriveKey']);\n"
     "  const params = { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 1000 };\n"
     "  const key = await s.deriveKey(params, base, { name: 'AES-GCM', length: 128 }, true, ['encrypt']);\n"
     "  return { password: hex(password), salt: hex(salt), bits: hex(await s.deriveBits(params, base, 384)),\n"
     "    key: hex(await s.exportKey('raw', key)) }; }",
     "async (s, o) => { const base = await s.importKey('raw', unhex(o.password), 'PBKDF2', false, ['deriveBits']);\n"
     "  const params = { name: 'PBKDF2', hash: 'SHA-256', salt: unhex(o.salt), iterations: 1000 };\n"
     "  expect(hex(await s.deriveBits(params, base, 384)) === o.bits, 'bits');\n"
     "  expect(o.bits.startsWith(o.key), 'derived key'); }"},
};

// `produceAll` and `checkAll` read the `families` array, so they work only in a module that also
// declares it. `hex` pads each byte to two digits (10 gives '0a') because `unhex` splits the text
// in pairs, and `unhex` turns an empty text into an empty array, where `match` gives null. `bytes`
// keeps one byte per character code, so it suits ASCII texts. `checkAll` stops at the first
// failing family and puts its name in front of the error.
constexpr const char* k_helpers =
    "const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');\n"
    "const unhex = (text) => new Uint8Array((text.match(/../g) || []).map((h) => parseInt(h, 16)));\n"
    "const bytes = (text) => new Uint8Array(Array.from(text, (c) => c.charCodeAt(0)));\n"
    "const text = (buffer) => String.fromCharCode(...new Uint8Array(buffer));\n"
    "const expect = (ok, what) => { if (!ok) throw new Error(what); };\n"
    // Both sides' output: every family's produce, as one JSON line.
    "const produceAll = async (s) => { const out = {};\n"
    "  for (const [name, produce] of families) out[name] = await produce(s);\n"
    "  return JSON.stringify(out); };\n"
    "const checkAll = async (s, input) => {\n"
    "  for (const [name, , check] of families) {\n"
    "    try { await check(s, input[name]); } catch (e) { throw new Error(`${name}: ${e.name}: ${e.message}`); }\n"
    "  } };\n";

// Returns the declarations shared by both sides, with no export and no top-level call, so the
// caller can append a default export for vexa or top-level statements for Node.js.
std::string families_source() {
  std::string source = "const families = [\n";
  for (const Family& family : k_families) {
    // A row becomes `['digest', async (s) => ..., async (s, o) => ...],` with nothing escaped: the
    // name turns into a string, while the two snippets stay code. The comma after the last row is
    // legal in a JavaScript array.
    source += std::string("  ['") + family.name + "',\n  " + family.produce + ",\n  " + family.check + "],\n";
  }
  // The helpers may follow the snippets that use them because the snippets' bodies run only when
  // `produceAll` or `checkAll` calls them, after the whole module has been evaluated that far.
  return source + "];\n" + k_helpers;
}

// A directory of its own under the system's temporary directory, removed at the end.
struct TemporaryDirectory {
  TemporaryDirectory() {
    // `mkdtemp` replaces the six X characters in place, so it needs a writable buffer that belongs
    // to this call and not a string literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-webcrypto-XXXXXX").string();
    // The path object copies the returned characters, which lie inside `pattern` and disappear
    // with it when the constructor ends.
    path = mkdtemp(pattern.data());
  }
  // Removes the directory with the script inside it. As a destructor it also runs when an ASSERT
  // macro returns from the test early.
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Every algorithm family's keys, ciphertexts, signatures and derived bits go from vexa to Node.js
// and back: each side decrypts, verifies and derives what the other produced.
TEST(WebCryptoCrossCheck, VexaAndNodeAgreeOnEveryFamily) {
  // Built once, so that the two vexa runs and the Node.js script share exactly the same snippets
  // and helpers.
  const std::string families = families_source();

  // The default function is the part vexa runs, and its console output is how the JSON leaves the
  // script.
  auto [producer, produce_error] =
      run_once(families + "export default async function () { console.log(await produceAll(crypto.subtle)); }\n");
  // Without a clean run there is no JSON to hand on, so the test stops here and does not start
  // Node.js.
  ASSERT_FALSE(produce_error) << error_text(produce_error);
  const auto lines = producer->console_lines();
  // JSON.stringify without indentation escapes line breaks inside strings, so the whole result is
  // one console line. More or fewer lines would mean that `lines[0]` is not the complete output.
  ASSERT_EQ(lines.size(), 1u);

  // Lives until the test returns, so the script file is still there while Node.js loads and runs
  // it.
  TemporaryDirectory directory;
  // The .mjs extension makes Node.js load the file as an ES module, which the top-level `await`
  // and `for await` in it require.
  const auto script = directory.path / "cross_check.mjs";
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // the file before Node.js opens it. The script reads its input to the end before parsing, since
  // a chunk may hold just a part of the JSON. It checks before it produces, so a failed check
  // leaves the standard output empty.
  std::ofstream(script) << families
                        << "let input = '';\n"
                           "for await (const chunk of process.stdin) input += chunk;\n"
                           "await checkAll(crypto.subtle, JSON.parse(input));\n"
                           "console.log(await produceAll(crypto.subtle));\n";
  // The line from vexa becomes the child's standard input. The timeout keeps a hanging child from
  // blocking the test for more than two minutes.
  auto node = base::run_child_process({"node", script.string()}, lines[0],
                                      {.timeout = base::Duration(std::chrono::seconds(120))});
  // Tells a child that could not be run to its end from one that ran and reported a failure, which
  // the exit status shows next.
  ASSERT_TRUE(node) << node.error().message();
  // An error thrown at the top level of the module ends Node.js with a nonzero status and prints
  // the error to stderr, where the prefix from `checkAll` names the family.
  ASSERT_EQ(node->exit_status, 0) << "Node.js could not use what vexa produced:\n" << node->stderr_text;

  // JSON text is also a valid JavaScript expression, so it is pasted in as a literal and needs no
  // parsing in the script. The line break that console.log adds falls before the semicolon and
  // does no harm, but anything else the script printed would become part of this source.
  auto [checker, check_error] = run_once(families + "const input = " + node->stdout_text +
                                         ";\nexport default async function () { await checkAll(crypto.subtle, "
                                         "input); }\n");
  EXPECT_FALSE(check_error) << "vexa could not use what Node.js produced: " << error_text(check_error);
}

}  // namespace
}  // namespace vexa::js
