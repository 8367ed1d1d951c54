/*
 * Checks the crypto script module from inside a script: digests, HMACs, incremental hashers, error
 * texts, random bytes and hex encoding. Each test passes a JavaScript body to run_crypto, which
 * wraps it in a module, runs it once and returns the text of an error that escaped. The
 * comparisons happen in JavaScript and throw on a mismatch, so on the C++ side a test only expects
 * an empty string. Because the first throw ends the body, one run reports one mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

// Runs the body as the default function of a script importing the whole crypto module as `crypto`;
// an Error it throws is the test's failure text.
std::string run_crypto(const std::string& body) {
  // The body is pasted in as statements of the default function, after the import and the helper,
  // so it can use both crypto and expectThrow. expectThrow starts from '(nothing)', which makes a
  // call that returns normally fail as well. Its own throw stands after the catch so that it isn't
  // swallowed, and `${call}` prints the arrow function's source to show which case failed.
  auto [runner, error] = run_once(
      "import * as crypto from 'vexa/crypto';\n"
      "const expectThrow = (call, message) => {\n"
      "  let thrown = '(nothing)';\n"
      "  try { call(); } catch (e) { thrown = e.message; }\n"
      "  if (thrown !== message) throw new Error(`${call}: threw ${thrown}`);\n"
      "};\n"
      "export default function () {\n" +
      body + "}\n");
  // An empty result means that the body ran to its end, which is why the tests compare with "".
  return error ? error_text(error) : std::string();
}

// The digests of "abc" in hex, base64 and unpadded URL-safe base64, computed once with Node.js:
//   node --openssl-legacy-provider -e "const d = require('crypto').createHash(ALG).update('abc').digest();
//     console.log(d.toString('hex'), d.toString('base64'), d.toString('base64url'))"
// (ALG with a dash in place of the underscore). Every name is checked through its shortcut and
// through createHash; "base64url" is the unpadded form with the standard padding put back, and
// "binary" the same bytes as an ArrayBuffer.
TEST(CryptoModule, KnownDigestsOfAbcInEveryEncoding) {
  // The table's names serve both as createHash arguments and as property names of the module, so
  // the two spellings must stay equal. pad works out the missing '=': a 22-character md5 text
  // gives (4 - 2) % 4 = 2, a 27-character sha1 text gives 1, and a 64-character sha384 text gives
  // (4 - 0) % 4 = 0, where the outer modulo prevents four. The binary form is compared through
  // hexEncode because an ArrayBuffer never equals a string under ===.
  const std::string failure = run_crypto(
      "  const known = [\n"
      "    ['md4', 'a448017aaf21d8525fc10ae87aa6729d', 'pEgBeq8h2FJfwQroeqZynQ==', 'pEgBeq8h2FJfwQroeqZynQ'],\n"
      "    ['md5', '900150983cd24fb0d6963f7d28e17f72', 'kAFQmDzST7DWlj99KOF/cg==', 'kAFQmDzST7DWlj99KOF_cg'],\n"
      "    ['sha1', 'a9993e364706816aba3e25717850c26c9cd0d89d', 'qZk+NkcGgWq6PiVxeFDCbJzQ2J0=',\n"
      "     'qZk-NkcGgWq6PiVxeFDCbJzQ2J0'],\n"
      "    ['sha256', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',\n"
      "     'ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=', 'ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0'],\n"
      "    ['sha384', "
      "'cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7',\n"
      "     'ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn',\n"
      "     'ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP_W-2AhgcroefMI1i67KE0yCWn'],\n"
      "    ['sha512', 'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a'\n"
      "     + '2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f',\n"
      "     '3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==',\n"
      "     '3a81oZNherrMQXNJriBBMRLm-k6JqX6iCp7u5ktV05ohkpkqJ0_BqDa6PCOj_uu9RU1EI2Q86A4qmslPpUyknw'],\n"
      "    ['sha512_224', '4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa',\n"
      "     'RjQnD3B7alTarnUwRghC4g437SZc7umkPokkqg==', 'RjQnD3B7alTarnUwRghC4g437SZc7umkPokkqg'],\n"
      "    ['sha512_256', '53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23',\n"
      "     'UwSOJoGUHvmbLim3a0x9q+TC0MY0/G1G4OLxMQfnryM=', 'UwSOJoGUHvmbLim3a0x9q-TC0MY0_G1G4OLxMQfnryM'],\n"
      "    ['ripemd160', '8eb208f7e05d987a9b044a8e98c6b087f15a0bfc', 'jrII9+BdmHqbBEqOmMawh/FaC/w=',\n"
      "     'jrII9-BdmHqbBEqOmMawh_FaC_w'],\n"
      "  ];\n"
      "  const pad = (text) => text + '='.repeat((4 - text.length % 4) % 4);\n"
      "  for (const [name, hex, base64, rawurl] of known) {\n"
      "    const expected = { hex, base64, base64url: pad(rawurl), base64rawurl: rawurl };\n"
      "    for (const [encoding, want] of Object.entries(expected)) {\n"
      "      const viaShortcut = crypto[name]('abc', encoding);\n"
      "      const hasher = crypto.createHash(name);\n"
      "      hasher.update('abc');\n"
      "      const viaCreate = hasher.digest(encoding);\n"
      "      if (viaShortcut !== want || viaCreate !== want) {\n"
      "        throw new Error(`${name} ${encoding}: ${viaShortcut} / ${viaCreate}, want ${want}`);\n"
      "      }\n"
      "    }\n"
      "    const binary = crypto[name]('abc', 'binary');\n"
      "    if (!(binary instanceof ArrayBuffer) || crypto.hexEncode(binary) !== hex) throw new Error(`${name} "
      "binary`);\n"
      "  }\n");
  EXPECT_EQ(failure, "");
}

// HMAC known answers (RFC 4231 case 2, the others from Node.js's createHmac), through hmac() and
// createHMAC(); keys and inputs as texts, byte views and ArrayBuffers; an empty key is a key.
TEST(CryptoModule, HmacKnownAnswers) {
  // The bytes 0x6b 0x65 0x79 spell "key", so the rows with a text, view or buffer key over the
  // same sentence can be held against published digests of plain texts. ascii writes one byte per
  // character, which is right only for ASCII input such as this sentence. A mismatch prints the
  // one-call result before the stepped one, showing which of the two paths is off.
  const std::string failure = run_crypto(
      "  const fox = 'The quick brown fox jumps over the lazy dog';\n"
      "  const key = new Uint8Array([0x6b, 0x65, 0x79]);\n"
      "  const ascii = (text) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));\n"
      "  const known = [\n"
      "    ['sha256', 'Jefe', 'what do ya want for nothing?',\n"
      "     '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],\n"
      "    ['md5', 'key', fox, '80070713463e7749b90c2dc24911e275'],\n"
      "    ['sha256', key, fox, 'f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8'],\n"
      "    ['sha256', key.buffer, ascii(fox).buffer,\n"
      "     'f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8'],\n"
      "    ['sha256', '', '', 'b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad'],\n"
      "    ['md4', 'key', 'abc', '32c43d6d6eda7f1e464711473b956b68'],\n"
      "    ['ripemd160', 'key', 'abc', '67fdce738ebfc7372bcd38f03c023b5746724d18'],\n"
      "    ['sha512_224', 'key', 'abc', '28bc0433ef684ea9877c2f2437aa0ccfc2e8eb3a9b4c731606877b4f'],\n"
      "  ];\n"
      "  for (const [name, secret, input, want] of known) {\n"
      "    const once = crypto.hmac(name, secret, input, 'hex');\n"
      "    const hasher = crypto.createHMAC(name, secret);\n"
      "    hasher.update(input);\n"
      "    const stepped = hasher.digest('hex');\n"
      "    if (once !== want || stepped !== want) throw new Error(`hmac ${name}: ${once} / ${stepped}`);\n"
      "  }\n");
  EXPECT_EQ(failure, "");
}

// update() in several pieces gives the digest of one update with everything; digest() leaves the
// running state alone, so it can be read twice and added to after.
TEST(CryptoModule, UpdatesAccumulateAndDigestKeepsTheState) {
  // make is a factory, so whole and pieces never share a hasher. The pieces are 'hel', 0x6c 0x6f
  // ("lo"), an empty text, 0x20 0x77 (" w") and 'orld', which join to 'hello world'. The early
  // digest is read after "hello"; if digest() closed the state, the second read or the later
  // updates would go wrong. The fixed sha256 value at the end is needed because whole and pieces
  // could agree on the same wrong result.
  const std::string failure = run_crypto(
      "  for (const make of [() => crypto.createHash('sha256'), () => crypto.createHMAC('sha1', 'k')]) {\n"
      "    const whole = make();\n"
      "    whole.update('hello world');\n"
      "    const pieces = make();\n"
      "    pieces.update('hel');\n"
      "    pieces.update(new Uint8Array([0x6c, 0x6f]));\n"
      "    pieces.update('');\n"
      "    const early = pieces.digest('hex');\n"
      "    if (pieces.digest('hex') !== early) throw new Error('digest twice');\n"
      "    pieces.update(new Uint8Array([0x20, 0x77]).buffer);\n"
      "    pieces.update('orld');\n"
      "    if (pieces.digest('base64') !== whole.digest('base64')) throw new Error('pieces differ');\n"
      "  }\n"
      "  if (crypto.sha256('hello world', 'hex') !== "
      "'b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9') {\n"
      "    throw new Error('sha256 of hello world');\n"
      "  }\n");
  EXPECT_EQ(failure, "");
}

// The messages of every failure, exactly.
TEST(CryptoModule, ErrorsAreThrownWithTheirMessages) {
  // createHMAC('sha3', 12) has two bad arguments and must report the algorithm, which pins the
  // order of the checks. 'SHA256' is refused because names are case-sensitive. The shortcuts put
  // their name before an input type error ("md5 failed: ") but not before an encoding error, while
  // update() gives the bare text. A size of 2 ** 40 is 1099511627776 and has a longer message than
  // 0, -1 and NaN.
  const std::string failure = run_crypto(
      "  const badType = 'invalid type number, expected string, []byte or ArrayBuffer';\n"
      "  expectThrow(() => crypto.createHash('sha3'), 'invalid algorithm: sha3');\n"
      "  expectThrow(() => crypto.createHMAC('sha3', 12), 'invalid algorithm: sha3');\n"
      "  expectThrow(() => crypto.hmac('SHA256', 'k', 'x', 'hex'), 'invalid algorithm: SHA256');\n"
      "  expectThrow(() => crypto.createHMAC('sha256', 12), badType);\n"
      "  expectThrow(() => crypto.createHash('md5').digest('latin1'), 'invalid output encoding: latin1');\n"
      "  expectThrow(() => crypto.sha1('abc', 'latin1'), 'invalid output encoding: latin1');\n"
      "  expectThrow(() => crypto.createHash('md5').update(12), badType);\n"
      "  expectThrow(() => crypto.md5(12, 'hex'), 'md5 failed: ' + badType);\n"
      "  expectThrow(() => crypto.sha512_256({}, 'hex'),\n"
      "              'sha512_256 failed: invalid type object, expected string, []byte or ArrayBuffer');\n"
      "  expectThrow(() => crypto.hexEncode(null), 'invalid type null, expected string, []byte or ArrayBuffer');\n"
      "  for (const size of [0, -1, NaN]) expectThrow(() => crypto.randomBytes(size), 'invalid size');\n"
      "  expectThrow(() => crypto.randomBytes(2 ** 40), 'invalid size: 1099511627776 is more than an "
      "ArrayBuffer can hold');\n");
  EXPECT_EQ(failure, "");
}

// randomBytes gives an ArrayBuffer of the size asked for, different each time; hexEncode takes all
// three input kinds.
TEST(CryptoModule, RandomBytesAndHexEncode) {
  // Two equal 32-byte results would be a chance of 1 in 2^256, so the inequality is a stable
  // check; for the single byte only the length is tested. The bytes 0x00 and 0x0f show that
  // leading zeros are kept, giving '000fabff'. Text is encoded as UTF-8 first: 'h' is 68 and
  // U+00E9 is c3 a9.
  const std::string failure = run_crypto(
      "  const first = crypto.randomBytes(32);\n"
      "  const second = crypto.randomBytes(32);\n"
      "  if (!(first instanceof ArrayBuffer) || first.byteLength !== 32) throw new Error('size');\n"
      "  if (crypto.hexEncode(first) === crypto.hexEncode(second)) throw new Error('same random bytes');\n"
      "  if (crypto.randomBytes(1).byteLength !== 1) throw new Error('one byte');\n"
      "  const bytes = new Uint8Array([0x00, 0x0f, 0xab, 0xff]);\n"
      "  for (const input of [bytes, bytes.buffer, new DataView(bytes.buffer)]) {\n"
      "    if (crypto.hexEncode(input) !== '000fabff') throw new Error(`hexEncode ${input}`);\n"
      "  }\n"
      "  if (crypto.hexEncode('h\\u00e9') !== '68c3a9' || crypto.hexEncode('') !== '') throw new Error('text');\n");
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace vexa::js
