/*
 * Answers HTTP Digest challenges. A header value is parsed into a challenge, and that challenge,
 * the request's method and URI, the credentials and a client nonce are hashed into an
 * Authorization value. The caller makes the client nonce and passes it in, so the same inputs
 * always give the same header.
 */
#include "http/digest_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "http/header_list.h"

namespace vexa::http {

namespace {

// Writes two digits per byte, high half first: 0x2f becomes "2f".
std::string hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t index = 0; index < length; ++index) {
    text += k_digits[bytes[index] >> 4];
    text += k_digits[bytes[index] & 15];
  }
  return text;
}

std::string hash_hex(std::string_view algorithm, std::string_view text) {
  // The prefix test also covers "SHA-256-sess"; other names, such as "MD5-sess", take MD5.
  const EVP_MD* digest = algorithm.starts_with("SHA-256") ? EVP_sha256() : EVP_md5();
  std::array<unsigned char, EVP_MAX_MD_SIZE> output{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), output.data(), &length, digest, nullptr);
  return hex(output.data(), length);
}

// Commas are dropped at the front only. This is how the parameter loop steps over separators: the
// remainder `, nonce="b"` becomes `nonce="b"`.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ',')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<DigestChallenge> parse_digest_challenge(std::string_view header_value) {
  std::string_view text = trim(header_value);
  // The scheme must open the value and be followed by a blank, and the length test comes first so
  // that text[6] exists.
  if (text.size() < 7 || !equals_ignoring_case(text.substr(0, 6), "digest") || (text[6] != ' ' && text[6] != '\t'))
    return std::nullopt;
  text.remove_prefix(7);
  DigestChallenge challenge;
  // Each pass consumes at least one '=', so the loop ends; a remainder without one is ignored.
  while (!(text = trim(text)).empty()) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) break;
    const std::string_view key = trim(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    std::string value;
    if (!text.empty() && text.front() == '"') {
      // A backslash is dropped and the character after it taken literally, so `"a\"b"` yields
      // `a"b`, and commas inside quotes do not end the value.
      std::size_t position = 1;
      while (position < text.size() && text[position] != '"') {
        if (text[position] == '\\' && position + 1 < text.size()) ++position;
        value += text[position++];
      }
      // Skips the closing quote too; the minimum covers a value whose quote never closes, where
      // position + 1 would pass the end.
      text.remove_prefix(std::min(position + 1, text.size()));
    } else {
      // The comma itself stays in the text for the next trim to remove.
      const std::size_t end = std::min(text.find(','), text.size());
      value = std::string(trim(text.substr(0, end)));
      text.remove_prefix(end);
    }
    if (equals_ignoring_case(key, "realm"))
      challenge.realm = value;
    else if (equals_ignoring_case(key, "nonce"))
      challenge.nonce = value;
    else if (equals_ignoring_case(key, "opaque"))
      challenge.opaque = value;
    else if (equals_ignoring_case(key, "algorithm"))
      challenge.algorithm = value;
    else if (equals_ignoring_case(key, "qop")) {
      // "auth,auth-int": only "auth" is answered.
      challenge.qop = value.find("auth") != std::string::npos ? "auth" : "";
    }
  }
  // The response hash is built on the nonce, so a challenge without one cannot be answered; a
  // missing realm just stays empty.
  if (challenge.nonce.empty()) return std::nullopt;
  return challenge;
}

std::string digest_authorization(const DigestChallenge& challenge, std::string_view method, std::string_view uri,
                                 std::string_view user, std::string_view password, std::string_view client_nonce) {
  const std::string& algorithm = challenge.algorithm;
  // The same text goes into the hash and the nc field, since the server recomputes the hash from
  // what the header says.
  const std::string nonce_count = "00000001";
  // The "-sess" variants hash this result once more with both nonces, tying it to the session.
  std::string first = hash_hex(algorithm, std::string(user) + ":" + challenge.realm + ":" + std::string(password));
  if (algorithm.ends_with("-sess"))
    first = hash_hex(algorithm, first + ":" + challenge.nonce + ":" + std::string(client_nonce));
  const std::string second = hash_hex(algorithm, std::string(method) + ":" + std::string(uri));
  // Without qop the hash covers only the credentials hash, the nonce and the request hash; with
  // it, the count, client nonce and qop are added, and these must then be sent as well.
  const std::string response =
      challenge.qop.empty() ? hash_hex(algorithm, first + ":" + challenge.nonce + ":" + second)
                            : hash_hex(algorithm, first + ":" + challenge.nonce + ":" + nonce_count + ":" +
                                                      std::string(client_nonce) + ":" + challenge.qop + ":" + second);
  std::string header = "Digest username=\"" + std::string(user) + "\", realm=\"" + challenge.realm + "\", nonce=\"" +
                       challenge.nonce + "\", uri=\"" + std::string(uri) + "\", algorithm=" + algorithm +
                       ", response=\"" + response + "\"";
  if (!challenge.qop.empty())
    header += ", qop=" + challenge.qop + ", nc=" + nonce_count + ", cnonce=\"" + std::string(client_nonce) + "\"";
  // The server expects its opaque value back unchanged.
  if (!challenge.opaque.empty()) header += ", opaque=\"" + challenge.opaque + "\"";
  return header;
}

std::string make_client_nonce() {
  // Eight bytes give a nonce of sixteen hex digits.
  std::array<unsigned char, 8> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return hex(bytes.data(), bytes.size());
}

}  // namespace vexa::http
