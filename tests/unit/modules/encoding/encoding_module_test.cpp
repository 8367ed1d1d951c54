#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::run_once;

// Runs the body as the default function of a script importing the encoding module; an Error it
// throws is the test's failure text.
std::string run_encoding(const std::string& body) {
  auto [runner, error] = run_once(
      "import { b64encode, b64decode } from 'vexa/encoding';\n"
      "export default function () {\n" +
      body + "}\n");
  return error ? error_text(error) : std::string();
}

// Every variant and every input kind: texts are UTF-8, byte views and ArrayBuffers are taken as they
// are; a round trip gives the bytes back, as an ArrayBuffer unless the format is "s".
TEST(EncodingModule, EncodesAndDecodesEveryVariant) {
  const std::string failure = run_encoding(
      "  const bytes = new Uint8Array([0xfb, 0xff, 0xbf, 0x00, 0x61]);\n"
      "  const cases = [\n"
      "    ['hello', undefined, 'aGVsbG8='], ['hello', 'std', 'aGVsbG8='], ['hello', 'rawstd', 'aGVsbG8'],\n"
      "    ['hello', 'url', 'aGVsbG8='], ['hello', 'rawurl', 'aGVsbG8'], ['hello', 'nonsense', 'aGVsbG8='],\n"
      "    [bytes, 'std', '+/+/AGE='], [bytes, 'rawstd', '+/+/AGE'], [bytes.buffer, 'url', '-_-_AGE='],\n"
      "    [bytes, 'rawurl', '-_-_AGE'], ['\\u00e9', 'std', 'w6k='], ['', 'std', ''],\n"
      "  ];\n"
      "  for (const [input, encoding, expected] of cases) {\n"
      "    const got = b64encode(input, encoding);\n"
      "    if (got !== expected) throw new Error(`b64encode(${input}, ${encoding}) = ${got}`);\n"
      "    const back = b64decode(got, encoding);\n"
      "    if (!(back instanceof ArrayBuffer)) throw new Error('b64decode gives an ArrayBuffer');\n"
      "    const same = typeof input === 'string' ? b64decode(got, encoding, 's') === input\n"
      "                                           : new Uint8Array(back).join() === bytes.join();\n"
      "    if (!same) throw new Error(`round trip of ${expected}`);\n"
      "  }\n"
      "  const raw = b64encode('hello', 'rawurl');\n"
      "  if (raw.endsWith('=') || b64decode(raw, 'rawurl', 's') !== 'hello') throw new Error('rawurl text');\n");
  EXPECT_EQ(failure, "");
}

// A wrong input type and invalid base64 are thrown with their messages.
TEST(EncodingModule, ErrorsAreThrown) {
  const std::string failure = run_encoding(
      "  const cases = [\n"
      "    [() => b64encode(12), 'invalid type number, expected string, []byte or ArrayBuffer'],\n"
      "    [() => b64encode({}), 'invalid type object, expected string, []byte or ArrayBuffer'],\n"
      "    [() => b64decode('aGVsbG8', 'std'), 'illegal base64 data at input byte 7'],\n"
      "    [() => b64decode('aGVsbG8=', 'rawstd'), 'illegal base64 data at input byte 7'],\n"
      "    [() => b64decode('aGV*', 'std'), 'illegal base64 data at input byte 3'],\n"
      "    [() => b64decode('-_-_', 'std'), 'illegal base64 data at input byte 0'],\n"
      "  ];\n"
      "  for (const [call, message] of cases) {\n"
      "    let thrown = '(nothing)';\n"
      "    try { call(); } catch (e) { thrown = e.message; }\n"
      "    if (thrown !== message) throw new Error(`${call}: ${thrown}`);\n"
      "  }\n");
  EXPECT_EQ(failure, "");
}

// The decoder's padding and line-end rules, on the shared helper itself.
TEST(Base64, DecodingRules) {
  const struct {
    const char* text;
    base::Base64Variant variant;
    const char* decoded;  // null: refused
  } cases[] = {
      {"aGk=", {}, "hi"},
      {"aGk", {.padded = false}, "hi"},
      {"aGVs\r\nbG8=\n", {}, "hello"},
      {"aGk==", {}, nullptr},
      {"aGk=x", {}, nullptr},
      {"a===", {}, nullptr},
      {"aGk", {}, nullptr},
      {"a", {.padded = false}, nullptr},
      {"====", {}, nullptr},
      {"", {}, ""},
  };
  for (const auto& entry : cases) {
    auto decoded = base::decode_base64(entry.text, entry.variant);
    if (entry.decoded == nullptr) {
      EXPECT_FALSE(decoded) << entry.text;
    } else {
      ASSERT_TRUE(decoded) << entry.text << ": " << decoded.error().message();
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), entry.decoded) << entry.text;
    }
  }
}

}  // namespace
}  // namespace vexa::js
