/*
 * Tests vexa's `crypto` object by running small scripts in the JavaScript runtime and looking at
 * how they end. Most tests pass a script body to one helper, which puts shared JavaScript
 * functions in front of it, runs it as an async default function and returns the error text, empty
 * when the script succeeded. The assertions therefore sit mostly in the scripts, and the C++ side
 * compares one string. The test of pending operations calls the runner directly, because it needs
 * the console lines and a function that does not wait. Together the scripts cover the object's
 * shape, random values, known answers, round trips, failures and the handling of promises.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

// Helpers every script below uses: byte and hex conversions, an assertion, and the outcome of a
// call that may throw or reject, as "name: message".
constexpr const char* k_prelude =
    "const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');\n"
    "const unhex = (text) => new Uint8Array((text.match(/../g) || []).map((h) => parseInt(h, 16)));\n"
    "const bytes = (text) => new Uint8Array(Array.from(text, (c) => c.charCodeAt(0)));\n"
    "const text = (buffer) => String.fromCharCode(...new Uint8Array(buffer));\n"
    "const expect = (ok, what) => { if (!ok) throw new Error(what); };\n"
    "const outcome = async (call) => {\n"
    "  try { const value = await call(); return value === undefined ? 'resolved' : value; }\n"
    "  catch (e) { return `${e.name}: ${e.message}`; }\n"
    "};\n";

// Runs the body as an async default function; an Error it throws is the test's failure text.
std::string run_webcrypto(const std::string& body) {
  // The body is pasted as plain text into the function, so it can use `await` and the helpers,
  // which are constants at module level. Because the function is async, an `expect` that throws
  // and a rejected `await` both end it the same way, as a rejection that comes back in `error`.
  // The text must end with a line break or a complete statement, since the closing brace follows
  // it directly.
  auto [runner, error] = run_once(std::string(k_prelude) + "export default async function () {\n" + body + "}\n");
  // An empty string is the sign of success. Callers compare with it instead of testing a flag, so
  // that gtest prints the script's own message when the comparison fails.
  return error ? error_text(error) : std::string();
}

// The members of `crypto` and `crypto.subtle` are enumerable, read-only and non-configurable;
// CryptoKey cannot be constructed; wrapKey and unwrapKey throw at the call.
TEST(WebCrypto, GlobalMembersAndUnimplementedWrapping) {
  // `check` sorts the keys it finds, so the expected lists must be in the same code unit order,
  // with the capital letter of 'CryptoKey' before the small ones. A new member has to be added to
  // its list, or this test fails. The scripts are ES modules and so run in strict mode, where
  // assigning to a read-only property throws a TypeError instead of being ignored; that is why the
  // script can expect an exception from `crypto.subtle = null`, and it then confirms that `digest`
  // is still a function.
  const std::string failure = run_webcrypto(
      "  const check = (object, names) => {\n"
      "    expect(JSON.stringify(Object.keys(object).sort()) === JSON.stringify(names), Object.keys(object).join());\n"
      "    for (const name of names) {\n"
      "      const d = Object.getOwnPropertyDescriptor(object, name);\n"
      "      expect(d.enumerable && !d.writable && !d.configurable, name + ' descriptor');\n"
      "    }\n"
      "  };\n"
      "  check(crypto, ['CryptoKey', 'getRandomValues', 'randomUUID', 'subtle']);\n"
      "  check(crypto.subtle, ['decrypt', 'deriveBits', 'deriveKey', 'digest', 'encrypt', 'exportKey',\n"
      "    'generateKey', 'importKey', 'sign', 'unwrapKey', 'verify', 'wrapKey']);\n"
      "  let thrown = '';\n"
      "  try { crypto.subtle = null; } catch (e) { thrown = e.name; }\n"
      "  expect(thrown === 'TypeError' && typeof crypto.subtle.digest === 'function', 'subtle replaced');\n"
      "  thrown = '';\n"
      "  try { new crypto.CryptoKey(); } catch (e) { thrown = e.message; }\n"
      "  expect(thrown !== '', 'CryptoKey constructed');\n"
      "  for (const name of ['wrapKey', 'unwrapKey']) {\n"
      "    thrown = '';\n"
      "    try { crypto.subtle[name]('raw', null, null, 'AES-KW'); } catch (e) { thrown = e.message; }\n"
      "    expect(thrown === 'not implemented', name + ' threw ' + thrown);\n"
      "  }\n"
      "  const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 128 }, false, ['encrypt']);\n"
      "  expect(key instanceof crypto.CryptoKey && key.type === 'secret' && key.extractable === false, 'key');\n"
      "  expect(key.algorithm.name === 'AES-GCM' && key.algorithm.length === 128, 'key algorithm');\n"
      "  expect(JSON.stringify(key.usages) === '[\"encrypt\"]', 'key usages');\n");
  // The two wrapping calls are not awaited, so the `catch` sees just an exception thrown by the
  // call itself; a returned promise that rejects would leave `thrown` empty and fail the test.
  // They pass null for both keys, so 'not implemented' has to come before any check of the
  // arguments. The last part generates a key that is not extractable and reads its attributes
  // back: type 'secret', a length of 128 bits and the one usage that was asked for.
  EXPECT_EQ(failure, "");
}

// getRandomValues fills and returns the very array, up to 65536 elements of an integer kind;
// randomUUID gives version-4 UUIDs.
TEST(WebCrypto, RandomValuesAndUuids) {
  // Random output cannot be compared with fixed values, so the script tests what is practically
  // certain. A 32-bit element exceeds 0xffffff with a chance of 255 in 256, so among 64 elements
  // at least one will, unless the fill reached just the low bytes. The view starts at byte 2 and
  // is 4 bytes long, so bytes 2 to 5 of the 8 may change while 0, 1, 6 and 7 must stay zero. The
  // middle bytes are not checked, as a random byte may be zero too.
  const std::string failure = run_webcrypto(
      "  const big = new Uint8Array(65536);\n"
      "  expect(crypto.getRandomValues(big) === big, 'same array');\n"
      "  expect(big.some((b) => b !== 0), 'filled');\n"
      "  const words = new Uint32Array(64);\n"
      "  crypto.getRandomValues(words);\n"
      "  expect(words.some((w) => w > 0xffffff), 'whole range');\n"
      "  const backing = new Uint8Array(8);\n"
      "  crypto.getRandomValues(new Uint8Array(backing.buffer, 2, 4));\n"
      "  expect(backing[0] === 0 && backing[1] === 0 && backing[6] === 0 && backing[7] === 0, 'view bounds');\n"
      "  const threw = (call) => { try { call(); return 'nothing'; } catch (e) { return `${e.name}: ${e.message}`; } "
      "};\n"
      "  const cases = [\n"
      "    [() => crypto.getRandomValues(new Uint8Array(65537)),\n"
      "     'QuotaExceededError: typedArray parameter is too big; maximum length is 65536'],\n"
      "    [() => crypto.getRandomValues(new Float32Array(4)),\n"
      "     \"TypeMismatchError: typedArray parameter isn't a TypedArray instance\"],\n"
      "    [() => crypto.getRandomValues([1, 2]), \"TypeMismatchError: typedArray parameter isn't a TypedArray "
      "instance\"],\n"
      "  ];\n"
      "  for (const [call, want] of cases) expect(threw(call) === want, `${call}: ${threw(call)}`);\n"
      "  const seen = new Set();\n"
      "  for (let i = 0; i < 100; i++) {\n"
      "    const id = crypto.randomUUID();\n"
      "    expect(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id), id);\n"
      "    expect(id.length === 36 && id[14] === '4', id);\n"
      "    seen.add(id);\n"
      "  }\n"
      "  expect(seen.size === 100, 'repeated UUID');\n");
  // `threw` is a synchronous counterpart of `outcome`, because `getRandomValues` throws directly
  // and returns no promise. The size cases sit on both sides of the limit: 65536 elements pass and
  // 65537 fail. In a UUID the version digit has index 14, after 8 digits, a hyphen, 4 digits and
  // another hyphen, and the total length is 32 digits plus 4 hyphens, or 36. The class [89ab]
  // fixes the top two bits of the variant digit to binary 10. A hundred UUIDs in a set must leave
  // a hundred entries.
  EXPECT_EQ(failure, "");
}

// Known answers: SHA digests of "abc" (FIPS 180), HMAC-SHA-256 (RFC 4231 case 2), PBKDF2-HMAC-SHA-1
// (RFC 6070 case 1), AES-128 (FIPS 197 appendix C.1, as the first CBC block with a zero IV).
TEST(WebCrypto, KnownAnswers) {
  // The digest names are written in mixed case and once as an object, so the table also shows that
  // names match without regard to case and in both forms. The DataView starts at byte 1 of 'xabc'
  // and must give the digest of 'abc'; an implementation that ignored the view's offset would hash
  // the 'x' as well. The HMAC key 'Jefe' has 4 bytes, which gives the 32 bits expected in its
  // `algorithm.length`. A wrong signature must resolve to false and not reject, hence the strict
  // comparison with false.
  const std::string failure = run_webcrypto(
      "  const s = crypto.subtle;\n"
      "  const digests = [\n"
      "    ['sha-1', 'a9993e364706816aba3e25717850c26c9cd0d89d'],\n"
      "    ['sha-256', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],\n"
      "    [{ name: 'Sha-384' }, 'cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed'\n"
      "      + '8086072ba1e7cc2358baeca134c825a7'],\n"
      "    ['SHA-512', 'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a'\n"
      "      + '2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'],\n"
      "  ];\n"
      "  for (const [algorithm, want] of digests) {\n"
      "    const got = hex(await s.digest(algorithm, bytes('abc')));\n"
      "    expect(got === want, `${JSON.stringify(algorithm)}: ${got}`);\n"
      "    expect(hex(await s.digest(algorithm, new DataView(bytes('xabc').buffer, 1))) === want, 'DataView');\n"
      "  }\n"
      "  const hmacKey = await s.importKey('raw', bytes('Jefe'), { name: 'HMAC', hash: 'SHA-256' }, false,\n"
      "    ['sign', 'verify']);\n"
      "  expect(hmacKey.algorithm.length === 32 && hmacKey.algorithm.hash.name === 'SHA-256', 'hmac algorithm');\n"
      "  const mac = await s.sign('HMAC', hmacKey, bytes('what do ya want for nothing?'));\n"
      "  expect(hex(mac) === '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843', hex(mac));\n"
      "  expect(await s.verify('HMAC', hmacKey, mac, bytes('what do ya want for nothing?')) === true, 'verify');\n"
      "  expect(await s.verify('HMAC', hmacKey, mac, bytes('what do ya want for nothing!')) === false, 'forged');\n"
      "  const password = await s.importKey('raw', bytes('password'), 'PBKDF2', false, ['deriveBits']);\n"
      "  const bits = await s.deriveBits({ name: 'PBKDF2', hash: 'SHA-1', salt: bytes('salt'), iterations: 1 },\n"
      "    password, 160);\n"
      "  expect(hex(bits) === '0c60c80f961f0e71f3a9b524af6012062fe037a6', hex(bits));\n"
      "  const aes = await s.importKey('raw', unhex('000102030405060708090a0b0c0d0e0f'), 'AES-CBC', true,\n"
      "    ['encrypt', 'decrypt']);\n"
      "  const plain = unhex('00112233445566778899aabbccddeeff');\n"
      "  const sealed = await s.encrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, aes, plain);\n"
      "  expect(sealed.byteLength === 32 && hex(sealed).startsWith('69c4e0d86a7b0430d8cdb78070b4c55a'), hex(sealed));\n"
      "  expect(hex(await s.decrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, aes, sealed)) === hex(plain), "
      "'cbc');\n");
  // With a zero IV the first CBC block is the plain AES encryption of the input, which lets a
  // single-block test vector serve here. The 16-byte input fills its block exactly, so the padding
  // adds a whole block and the result has 32 bytes. Only the first 16 of them, 32 hex digits, are
  // compared with the vector; the padding block is covered by decrypting back to the input. The
  // PBKDF2 answer is 160 bits long, which is 20 bytes or 40 hex digits.
  EXPECT_EQ(failure, "");
}

// Every key family round-trips inside one runtime: generation, export in each format and import
// back, encryption, signatures and derivation, with the key objects' attributes.
TEST(WebCrypto, RoundTripsOfEveryFamily) {
  // Each round trip crosses from the original key to its imported copy: one encrypts or signs, the
  // other decrypts or verifies, so a damaged export cannot go unnoticed. The expected JWK name is
  // built from the parts, so 'AES-CBC' with 128 bits gives 'A128CBC'. An HMAC key without a given
  // length takes the hash's block size, 1024 bits for SHA-512. An ECDSA signature is two numbers
  // of the curve's size side by side: 521 bits round up to 66 bytes, so P-521 gives 132. Since
  // ECDSA signatures vary, a re-imported private key is tested by verifying what it signs.
  const std::string failure = run_webcrypto(
      "  const s = crypto.subtle;\n"
      "  const message = bytes('the quick brown fox');\n"
      "  for (const [name, params] of [['AES-CBC', { iv: new Uint8Array(16) }],\n"
      "      ['AES-CTR', { counter: new Uint8Array(16), length: 64 }],\n"
      "      ['AES-GCM', { iv: new Uint8Array(12), additionalData: bytes('aad'), tagLength: 96 }]]) {\n"
      "    for (const length of [128, 192, 256]) {\n"
      "      const key = await s.generateKey({ name, length }, true, ['encrypt', 'decrypt']);\n"
      "      const jwk = await s.exportKey('jwk', key);\n"
      "      expect(jwk.kty === 'oct' && jwk.alg === `A${length}${name.slice(4)}` && jwk.ext === true, name);\n"
      "      const again = await s.importKey('jwk', jwk, name, false, ['decrypt']);\n"
      "      const sealed = await s.encrypt({ name, ...params }, key, message);\n"
      "      expect(text(await s.decrypt({ name, ...params }, again, sealed)) === text(message), name + length);\n"
      "      expect((await s.exportKey('raw', key)).byteLength === length / 8, 'raw length');\n"
      "    }\n"
      "  }\n"
      "  const kw = await s.generateKey({ name: 'AES-KW', length: 256 }, true, ['wrapKey', 'unwrapKey']);\n"
      "  expect((await s.exportKey('jwk', kw)).alg === 'A256KW', 'kw jwk');\n"
      "  const hmac = await s.generateKey({ name: 'HMAC', hash: 'SHA-512' }, true, ['sign', 'verify']);\n"
      "  expect(hmac.algorithm.length === 1024, 'hmac default length');\n"
      "  const hmacJwk = await s.exportKey('jwk', hmac);\n"
      "  expect(hmacJwk.alg === 'HS512', hmacJwk.alg);\n"
      "  const hmacBack = await s.importKey('jwk', hmacJwk, { name: 'HMAC', hash: 'SHA-512' }, true, ['verify']);\n"
      "  expect(await s.verify('HMAC', hmacBack, await s.sign('HMAC', hmac, message), message), 'hmac jwk');\n"
      "  for (const namedCurve of ['P-256', 'P-384', 'P-521']) {\n"
      "    const pair = await s.generateKey({ name: 'ECDSA', namedCurve }, true, ['sign', 'verify']);\n"
      "    expect(pair.privateKey.type === 'private' && pair.publicKey.type === 'public', 'types');\n"
      "    expect(JSON.stringify(pair.publicKey.usages) === '[\"verify\"]', 'public usages');\n"
      "    expect(pair.publicKey.algorithm.namedCurve === namedCurve, 'curve');\n"
      "    const signature = await s.sign({ name: 'ECDSA', hash: 'SHA-256' }, pair.privateKey, message);\n"
      "    const size = { 'P-256': 32, 'P-384': 48, 'P-521': 66 }[namedCurve];\n"
      "    expect(signature.byteLength === 2 * size, 'r||s size');\n"
      "    for (const format of ['raw', 'spki', 'jwk']) {\n"
      "      const exported = await s.exportKey(format, pair.publicKey);\n"
      "      const back = await s.importKey(format, exported, { name: 'ECDSA', namedCurve }, true, ['verify']);\n"
      "      expect(await s.verify({ name: 'ECDSA', hash: 'SHA-256' }, back, signature, message), format);\n"
      "    }\n"
      "    for (const format of ['pkcs8', 'jwk']) {\n"
      "      const exported = await s.exportKey(format, pair.privateKey);\n"
      "      const back = await s.importKey(format, exported, { name: 'ECDSA', namedCurve }, false, ['sign']);\n"
      "      const again = await s.sign({ name: 'ECDSA', hash: 'SHA-256' }, back, message);\n"
      "      expect(await s.verify({ name: 'ECDSA', hash: 'SHA-256' }, pair.publicKey, again, message), format);\n"
      "    }\n"
      "  }\n"
      "  const a = await s.generateKey({ name: 'ECDH', namedCurve: 'P-384' }, true, ['deriveBits']);\n"
      "  const b = await s.generateKey({ name: 'ECDH', namedCurve: 'P-384' }, true, ['deriveBits']);\n"
      "  const ab = await s.deriveBits({ name: 'ECDH', public: b.publicKey }, a.privateKey, 384);\n"
      "  const ba = await s.deriveBits({ name: 'ECDH', public: a.publicKey }, b.privateKey, 256);\n"
      "  expect(ab.byteLength === 48 && hex(ab).startsWith(hex(ba)), 'ecdh agreement');\n"
      "  const exponent = new Uint8Array([1, 0, 1]);\n"
      "  for (const [name, usages, params] of [['RSASSA-PKCS1-v1_5', ['sign', 'verify'], {}],\n"
      "      ['RSA-PSS', ['sign', 'verify'], { saltLength: 32 }]]) {\n"
      "    const pair = await s.generateKey({ name, modulusLength: 2048, publicExponent: exponent, hash: 'SHA-256' },\n"
      "      true, usages);\n"
      "    expect(pair.publicKey.algorithm.modulusLength === 2048 && hex(pair.publicKey.algorithm.publicExponent)\n"
      "      === '010001', 'rsa algorithm');\n"
      "    const signature = await s.sign({ name, ...params }, pair.privateKey, message);\n"
      "    for (const format of ['spki', 'jwk']) {\n"
      "      const back = await s.importKey(format, await s.exportKey(format, pair.publicKey), { name, hash: 'SHA-256' "
      "},\n"
      "        true, ['verify']);\n"
      "      expect(await s.verify({ name, ...params }, back, signature, message), name + format);\n"
      "      expect(!(await s.verify({ name, ...params }, back, signature, bytes('other'))), name + ' forged');\n"
      "    }\n"
      "    const jwk = await s.exportKey('jwk', pair.privateKey);\n"
      "    expect(jwk.alg === (name === 'RSA-PSS' ? 'PS256' : 'RS256') && jwk.qi, 'rsa jwk');\n"
      "    const privateBack = await s.importKey('pkcs8', await s.exportKey('pkcs8', pair.privateKey),\n"
      "      { name, hash: 'SHA-256' }, false, ['sign']);\n"
      "    const again = await s.sign({ name, ...params }, privateBack, message);\n"
      "    expect(await s.verify({ name, ...params }, pair.publicKey, again, message), name + ' pkcs8');\n"
      "  }\n"
      "  const oaep = await s.generateKey({ name: 'RSA-OAEP', modulusLength: 2048, publicExponent: exponent,\n"
      "    hash: 'SHA-1' }, true, ['encrypt', 'decrypt']);\n"
      "  const label = bytes('label');\n"
      "  const sealed = await s.encrypt({ name: 'RSA-OAEP', label }, oaep.publicKey, message);\n"
      "  const oaepBack = await s.importKey('jwk', await s.exportKey('jwk', oaep.privateKey),\n"
      "    { name: 'RSA-OAEP', hash: 'SHA-1' }, false, ['decrypt']);\n"
      "  expect(text(await s.decrypt({ name: 'RSA-OAEP', label }, oaepBack, sealed)) === text(message), 'oaep');\n"
      "  expect((await outcome(() => s.decrypt({ name: 'RSA-OAEP' }, oaepBack, "
      "sealed))).startsWith('OperationError'),\n"
      "    'oaep label');\n"
      "  const password = await s.importKey('raw', bytes('secret'), 'PBKDF2', false, ['deriveKey', 'deriveBits']);\n"
      "  const pbkdf2 = { name: 'PBKDF2', hash: 'SHA-256', salt: bytes('salt'), iterations: 1000 };\n"
      "  const derived = await s.deriveKey(pbkdf2, password, { name: 'AES-GCM', length: 256 }, true, ['encrypt']);\n"
      "  expect(derived.algorithm.name === 'AES-GCM' && derived.algorithm.length === 256, 'derived key');\n"
      "  expect(hex(await s.exportKey('raw', derived)) === hex(await s.deriveBits(pbkdf2, password, 256)), "
      "'pbkdf2');\n");
  // The two ECDH sides ask for different lengths, 384 and 256 bits, so the shorter result must be
  // the first 32 bytes of the 48-byte one. The RSA exponent bytes 1, 0, 1 read as 65537 and must
  // come back as '010001'. `qi` exists only in a private RSA key, so its presence shows that the
  // private parts were exported. RSA-OAEP binds the label to the ciphertext, so decrypting without
  // it must fail. For PBKDF2, `deriveKey` with a 256-bit AES key has to give the same bytes as
  // `deriveBits` with 256.
  EXPECT_EQ(failure, "");
}

// The failures of the operations: each case's outcome as "name: message", thrown or rejected.
TEST(WebCrypto, FailuresByName) {
  // The cases are functions, so an operation starts only when the loop reaches it. The messages
  // depend on which check comes first: 'AES-KW' with a GCM key is reported as an unsupported
  // algorithm, not as a mismatch of names. Several inputs lie just past a limit. A 1-bit counter
  // has two values, enough for 32 bytes, so 33 must fail; P-256 gives 256 shared bits, so 264 are
  // too many; 15 bytes cannot hold a 16-byte GCM tag. The exponent bytes 1, 0, 0 are 65536, which
  // is even, and 1, 0, 0, 0, 1 are 4294967297.
  const std::string failure = run_webcrypto(
      "  const s = crypto.subtle;\n"
      "  const gcm = await s.generateKey({ name: 'AES-GCM', length: 128 }, false, ['encrypt', 'decrypt']);\n"
      "  const cbc = await s.generateKey({ name: 'AES-CBC', length: 128 }, false, ['encrypt', 'decrypt']);\n"
      "  const ctr = await s.generateKey({ name: 'AES-CTR', length: 128 }, false, ['encrypt', 'decrypt']);\n"
      "  const verifyOnly = await s.importKey('raw', bytes('k'), { name: 'HMAC', hash: 'SHA-256' }, true, "
      "['verify']);\n"
      "  const password = await s.importKey('raw', bytes('pw'), 'PBKDF2', false, ['deriveBits', 'deriveKey']);\n"
      "  const p256 = await s.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);\n"
      "  const p384 = await s.generateKey({ name: 'ECDH', namedCurve: 'P-384' }, false, ['deriveBits']);\n"
      "  const sealed = await s.encrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, cbc, bytes('x'));\n"
      "  const gcmSealed = await s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, gcm, bytes('x'));\n"
      "  const tampered = new Uint8Array(gcmSealed); tampered[0] ^= 1;\n"
      "  const pbkdf2 = { name: 'PBKDF2', hash: 'SHA-256', salt: bytes('s'), iterations: 1 };\n"
      "  const rsa = (publicExponent) => s.generateKey({ name: 'RSA-PSS', modulusLength: 2048, publicExponent,\n"
      "    hash: 'SHA-256' }, true, ['sign']);\n"
      "  const cases = [\n"
      "    [() => s.digest('SHA-224', bytes('a')),\n"
      "     'NotSupportedError: algorithm \"SHA-224\" doesn\\'t support (in implementation) operation \"digest\"'],\n"
      "    [() => s.digest('SHA-256', 'text'), 'TypeError: data must be an ArrayBuffer, TypedArray, or DataView'],\n"
      "    [() => s.digest(42, bytes('a')), 'SyntaxError: algorithm cannot be interpreted as a string or an object'],\n"
      "    [() => s.generateKey({ name: 'AES-GCM', length: 100 }, true, ['encrypt']), 'OperationError: invalid key "
      "length'],\n"
      "    [() => s.generateKey({ name: 'AES-GCM' }, true, ['encrypt']),\n"
      "     'SyntaxError: could not get length from algorithm parameter'],\n"
      "    [() => s.generateKey({ name: 'AES-CBC', length: 128 }, true, ['sign']), 'SyntaxError: invalid key usage: "
      "sign'],\n"
      "    [() => s.generateKey({ name: 'AES-KW', length: 128 }, true, ['encrypt']),\n"
      "     'SyntaxError: invalid key usage: encrypt'],\n"
      "    [() => s.generateKey({ name: 'AES-CBC', length: 128 }, true, []),\n"
      "     'SyntaxError: usages cannot not be empty for a secret or private CryptoKey'],\n"
      "    [() => s.generateKey('SHA-256', true, ['sign']), \"NotImplemented: unsupported key generation algorithm \"\n"
      "     + \"'SHA-256', accepted values are: AES-CBC, AES-CTR, AES-GCM, AES-KW, HMAC, ECDH, ECDSA, \"\n"
      "     + 'RSASSA-PKCS1-v1_5, RSA-PSS, RSA-OAEP'],\n"
      "    [() => s.generateKey('PBKDF2', true, ['deriveBits']),\n"
      "     'NotSupportedError: algorithm \"PBKDF2\" doesn\\'t support (in implementation) operation "
      "\"generateKey\"'],\n"
      "    [() => s.generateKey({ name: 'HMAC', hash: 'SHA-256', length: 0 }, true, ['sign']),\n"
      "     \"OperationError: algorithm's length cannot be 0\"],\n"
      "    [() => s.generateKey({ name: 'HMAC' }, true, ['sign']), 'SyntaxError: could not get hash from algorithm "
      "parameter'],\n"
      "    [() => s.generateKey({ name: 'ECDSA', namedCurve: 'P-192' }, true, ['sign']),\n"
      "     'NotSupportedError: named curve \"P-192\" is not supported'],\n"
      "    [() => rsa(new Uint8Array([1, 0, 0])), 'OperationError: public exponent is even'],\n"
      "    [() => rsa(new Uint8Array([1])), 'OperationError: public exponent too small'],\n"
      "    [() => rsa(new Uint8Array([1, 0, 0, 0, 1])), 'OperationError: public exponent too large'],\n"
      "    [() => s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(16) }, gcm, bytes('x')),\n"
      "     'NotSupportedError: only 12 bytes long iv are supported'],\n"
      "    [() => s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12), tagLength: 64 }, gcm, bytes('x')),\n"
      "     'NotSupportedError: tag length 32 and 64 are not supported'],\n"
      "    [() => s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12), tagLength: 100 }, gcm, bytes('x')),\n"
      "     'OperationError: invalid tag length, should be one of 96, 104, 112, 120, 128'],\n"
      "    [() => s.decrypt({ name: 'AES-GCM', iv: new Uint8Array(12), tagLength: 32 }, gcm, gcmSealed),\n"
      "     'OperationError: invalid tag length, should be within 96 <= length <= 128 bounds'],\n"
      "    [() => s.decrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, gcm, tampered),\n"
      "     'OperationError: could not decrypt ciphertext'],\n"
      "    [() => s.decrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, gcm, new Uint8Array(15)),\n"
      "     'OperationError: ciphertext is too short'],\n"
      "    [() => s.encrypt({ name: 'AES-CBC' }, cbc, bytes('x')), 'SyntaxError: could not get iv from algorithm "
      "parameter'],\n"
      "    [() => s.encrypt({ name: 'AES-CBC', iv: null }, cbc, bytes('x')), 'TypeError: field iv is null or "
      "undefined'],\n"
      "    [() => s.encrypt({ name: 'AES-CBC', iv: new Uint8Array(8) }, cbc, bytes('x')),\n"
      "     'OperationError: iv length is not 16 bytes'],\n"
      "    [() => s.decrypt({ name: 'AES-CBC', iv: new Uint8Array(8) }, cbc, sealed),\n"
      "     'OperationError: iv length is invalid, should be 16 bytes'],\n"
      "    [() => s.decrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, cbc, sealed.slice(1)),\n"
      "     'OperationError: invalid ciphertext length, should be a positive multiple of 16 bytes'],\n"
      "    [() => s.decrypt({ name: 'AES-CBC', iv: new Uint8Array([...new Uint8Array(15), 1]) }, cbc, sealed),\n"
      "     'OperationError: invalid padding'],\n"
      "    [() => s.encrypt({ name: 'AES-CTR', counter: new Uint8Array(16), length: 0 }, ctr, bytes('x')),\n"
      "     'OperationError: invalid counter length, out of the 0 < x < 128 bounds'],\n"
      "    [() => s.decrypt({ name: 'AES-CTR', counter: new Uint8Array(16), length: 129 }, ctr, bytes('x')),\n"
      "     'OperationError: invalid length, should be within 1 <= length <= 128 bounds'],\n"
      "    [() => s.encrypt({ name: 'AES-CTR', counter: new Uint8Array(16), length: 1 }, ctr, new Uint8Array(33)),\n"
      "     \"OperationError: the counter would repeat: the data is longer than the counter's length allows\"],\n"
      "    [() => s.encrypt({ name: 'AES-CTR', counter: new Uint8Array(8), length: 64 }, ctr, bytes('x')),\n"
      "     'OperationError: counter length is not 16 bytes'],\n"
      "    [() => s.encrypt({ name: 'AES-KW' }, gcm, bytes('x')), 'NotSupportedError: unsupported algorithm "
      "AES-KW'],\n"
      "    [() => s.encrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, gcm, bytes('x')),\n"
      "     \"InvalidAccessError: encrypt's algorithm name does not match key algorithm name\"],\n"
      "    [() => s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, {}, bytes('x')),\n"
      "     \"InvalidAccessError: encrypt's key argument does hold not a valid CryptoKey object\"],\n"
      "    [() => s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, gcm, null), 'TypeError: data is null or "
      "undefined'],\n"
      "    [() => s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, gcm, 'text'),\n"
      "     'OperationError: data is neither an ArrayBuffer, nor a TypedArray nor DataView'],\n"
      "    [() => s.sign('HMAC', verifyOnly, bytes('x')), \"InvalidAccessError: key does not contain the 'sign' "
      "usage\"],\n"
      "    [() => s.verify('HMAC', gcm, bytes('x'), bytes('x')),\n"
      "     'InvalidAccessError: algorithm name does not match key algorithm name'],\n"
      "    [() => s.exportKey('raw', gcm), 'InvalidAccessError: the key is not extractable'],\n"
      "    [() => s.exportKey('spki', verifyOnly), 'NotSupportedError: unsupported key format spki'],\n"
      "    [() => s.importKey('raw', new Uint8Array(10), 'AES-CTR', true, ['encrypt']),\n"
      "     'DataError: invalid key length 10 bytes'],\n"
      "    [() => s.importKey('pkcs8', new Uint8Array(16), 'AES-CTR', true, ['encrypt']),\n"
      "     'NotSupportedError: unsupported key format pkcs8'],\n"
      "    [() => s.importKey('raw', bytes('k'), { name: 'HMAC', hash: 'SHA-1', length: 0 }, true, ['sign']),\n"
      "     'DataError: key length cannot be 0'],\n"
      "    [() => s.importKey('raw', bytes('k'), { name: 'HMAC', hash: 'SHA-1', length: 16 }, true, ['sign']),\n"
      "     'DataError: key length cannot be different from the length of the imported data'],\n"
      "    [() => s.importKey('raw', bytes('pw'), 'PBKDF2', true, ['deriveBits']),\n"
      "     'SyntaxError: invalid value for param extractable '],\n"
      "    [() => s.importKey('jwk', { kty: 'RSA', k: 'AAAA' }, 'AES-GCM', true, ['encrypt']),\n"
      "     'DataError: invalid jwk: kty must be \"oct\"'],\n"
      "    [() => s.deriveBits('SHA-256', password, 128), 'NotSupportedError: unsupported algorithm for derive bits: "
      "SHA-256'],\n"
      "    [() => s.deriveBits(pbkdf2, password, 0), 'OperationError: length can not be 0'],\n"
      "    [() => s.deriveBits(pbkdf2, password, 12), 'OperationError: currently only multiples of 8 are supported "
      "for length'],\n"
      "    [() => s.deriveBits({ ...pbkdf2, iterations: 0 }, password, 128),\n"
      "     \"OperationError: number of iterations can't be 0\"],\n"
      "    [() => s.deriveBits({ name: 'ECDH', public: p384.publicKey }, p256.privateKey, 128),\n"
      "     'InvalidAccessError: keys have different curves P-256 and P-384'],\n"
      "    [() => s.deriveBits({ name: 'ECDH' }, p256.privateKey, 128),\n"
      "     'InvalidAccessError: algorithm does not contain a public key'],\n"
      "    [() => s.deriveBits({ name: 'ECDH', public: p256.privateKey }, p256.privateKey, 128),\n"
      "     \"InvalidAccessError: algorithm's public key is not a public key\"],\n"
      "    [() => s.deriveBits({ name: 'ECDH', public: p256.publicKey }, p256.privateKey, 264),\n"
      "     'OperationError: length is too large'],\n"
      "    [() => s.deriveKey('SHA-256', password, 'AES-GCM', true, ['encrypt']),\n"
      "     'Error: key derivation not implemented for algorithm SHA-256'],\n"
      "    [() => s.deriveKey(pbkdf2, password, { name: 'HMAC', hash: 'SHA-256' }, true, ['sign']),\n"
      "     'Error: key get length not implemented for algorithm HMAC'],\n"
      "    [() => s.deriveKey(pbkdf2, password, 'AES-GCM', true, ['encrypt']),\n"
      "     'OperationError: aes length parameter not specified'],\n"
      "  ];\n"
      "  for (const [call, want] of cases) {\n"
      "    const got = await outcome(call);\n"
      "    expect(got === want, `${call}\\n  gave ${got}\\n  want ${want}`);\n"
      "  }\n"
      "  const pss = await s.generateKey({ name: 'RSA-PSS', modulusLength: 2048, publicExponent: new Uint8Array([1, 0, "
      "1]),\n"
      "    hash: 'SHA-256' }, true, ['sign']);\n"
      "  const salted = await outcome(() => s.sign({ name: 'RSA-PSS', saltLength: 0 }, pss.privateKey, bytes('x')));\n"
      "  expect(salted.startsWith('ImplementationError: saltLength 0 is not supported'), salted);\n"
      "  const rejected = s.digest('MD5', bytes('a'));\n"
      "  expect(rejected instanceof Promise, 'phase-one failures reject');\n"
      "  await rejected.catch(() => {});\n");
  // The invalid padding case works through the IV, which CBC combines by XOR with the first block.
  // The block holds 'x' and fifteen bytes of value 15; changing the IV's last byte by 1 turns the
  // last of them into 14, which then disagrees with the bytes before it. `outcome` returns a
  // success as its value, so a call that wrongly succeeds also differs from the expected text. On
  // a mismatch `${call}` prints the case's source. The final `catch` handles the MD5 rejection, so
  // that it does not count as unhandled.
  EXPECT_EQ(failure, "");
}

// An iteration ends only once the operations it started have settled, even those it never awaited;
// many operations in flight at once each settle with their own result.
TEST(WebCrypto, IterationWaitsForPendingOperations) {
  // The default function here is not async and returns at once, while a key generation and 201
  // digests are still pending, so the console lines can appear only if the runtime waits for them.
  // The last continuation starts further digests one after another, which means the wait has to
  // include work begun while earlier work settles. The 200 inputs differ, and each result is
  // compared with a fresh digest of the input at the same index, which would expose results handed
  // to the wrong promise.
  auto [runner, error] =
      run_once(std::string(k_prelude) +
               "export default function () {\n"
               "  const s = crypto.subtle;\n"
               "  s.generateKey({ name: 'RSA-PSS', modulusLength: 2048, publicExponent: new "
               "Uint8Array([1, 0, 1]),\n"
               "    hash: 'SHA-256' }, false, ['sign']).then((pair) => console.log(pair.privateKey.type));\n"
               "  s.digest('SHA-256', bytes('late')).then((d) => console.log(hex(d).slice(0, 8)));\n"
               "  const inputs = Array.from({ length: 200 }, (_, i) => bytes('input ' + i));\n"
               "  Promise.all(inputs.map((input) => s.digest('SHA-1', input))).then(async (all) => {\n"
               "    for (let i = 0; i < all.length; i++) {\n"
               "      expect(hex(all[i]) === hex(await s.digest('SHA-1', inputs[i])), 'mixed up');\n"
               "    }\n"
               "    console.log('all ' + new Set(all.map(hex)).size);\n"
               "  });\n"
               "}\n");
  // Stops here because the console lines say nothing useful about waiting if the run itself
  // failed.
  ASSERT_FALSE(error) << error_text(error);
  auto lines = runner->console_lines();
  // The operations finish in no fixed order, as generating an RSA key may take longer or shorter
  // than the digests, so the lines are sorted before the comparison.
  std::sort(lines.begin(), lines.end());
  // The list must itself be in sorted order: a digit comes before the letters, and 'a' before 'p'.
  // The first entry is the start of the digest of 'late', the second counts the distinct digests,
  // and the third is the type of the generated key. A failed `expect` in the continuation would
  // skip its log call, so 'all 200' would be missing here.
  EXPECT_EQ(lines, (std::vector<std::string>{"089001a3", "all 200", "private"}));
}

// A rejection the script leaves unhandled fails the iteration with the error's name and message.
TEST(WebCrypto, UnhandledRejectionShowsTheName) {
  // 100 is not an AES key length, so the promise rejects. Nothing in the body catches it, and the
  // `await` passes the rejection on to the default function.
  const std::string failure =
      run_webcrypto("  await crypto.subtle.generateKey({ name: 'AES-GCM', length: 100 }, true, ['encrypt']);\n");
  // Searches for the text instead of comparing the whole, so that it may carry more, such as a
  // position in the script. If the call wrongly succeeded, `failure` would be empty, the search
  // would find nothing and the test would fail.
  EXPECT_NE(failure.find("OperationError: invalid key length"), std::string::npos) << failure;
}

}  // namespace
}  // namespace vexa::js
