/*
 * Turns AES requests into deferred work: the cipher, generation and import functions check usages
 * and parameters at once, then return a Job that does the OpenSSL or key-building part. The Jobs
 * hold copies of their input, plus a shared KeyHandle for ciphers, and touch no V8 state.
 * Generated and imported keys both pass through aes_key_from_bytes, whose size check cipher_for
 * relies on. CBC and CTR share run_cipher, with run_ctr splitting the data where the counter
 * wraps; GCM has its own path for the tag and additional data. Export returns its result directly.
 */
#include "js/modules/webcrypto/aes.h"

#include <openssl/evp.h>

#include <memory>

#include "base/message_format.h"
#include "js/engine/module_helpers.h"
#include "js/modules/webcrypto/jwk.h"

namespace vexa::js::modules::webcrypto {

namespace {

// Lets the unique_ptr free the context on each early error return as well as on success.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

enum class Mode : std::uint8_t { cbc, ctr, gcm };

// Key sizes other than 16 and 24 select the 256-bit cipher, for which OpenSSL reads 32 key bytes.
// The key must therefore have passed the size check in aes_key_from_bytes.
const EVP_CIPHER* cipher_for(Mode mode, std::size_t key_bytes) {
  switch (mode) {
    case Mode::cbc:
      return key_bytes == 16 ? EVP_aes_128_cbc() : key_bytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case Mode::ctr:
      return key_bytes == 16 ? EVP_aes_128_ctr() : key_bytes == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    case Mode::gcm:
      return key_bytes == 16 ? EVP_aes_128_gcm() : key_bytes == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
  }
  return nullptr;
}

// The usages generate_aes_key allows. AES-KW has no encryption here, so its generated keys are
// limited to wrapping and unwrapping.
KeyUsages generation_usages(std::string_view name) {
  if (name == "AES-KW") return {KeyUsage::wrap_key, KeyUsage::unwrap_key};
  return {KeyUsage::encrypt, KeyUsage::decrypt, KeyUsage::wrap_key, KeyUsage::unwrap_key};
}

const KeyUsages k_import_usages{KeyUsage::encrypt, KeyUsage::decrypt, KeyUsage::wrap_key, KeyUsage::unwrap_key};

// "A256GCM" and the like.
std::string jwk_algorithm(std::string_view name, std::size_t key_bytes) {
  // Dropping the first four characters removes "AES-", so a 16-byte AES-KW key gives "A128KW". A
  // name shorter than four characters would make substr throw.
  return "A" + std::to_string(key_bytes * 8) + std::string(name.substr(4));
}

// CBC and CTR in one pass; CBC pads with PKCS #7.
Outcome<Bytes> run_cipher(Mode mode, const Bytes& key, const Bytes& iv, const Bytes& data, Direction direction) {
  CipherContext context(EVP_CIPHER_CTX_new());
  const int encrypting = direction == Direction::encrypt ? 1 : 0;
  if (!context ||
      EVP_CipherInit_ex(context.get(), cipher_for(mode, key.size()), nullptr, key.data(), iv.data(), encrypting) != 1) {
    return operation_error("could not start the cipher");
  }
  // CBC padding adds 1 to 16 bytes, so one spare block is enough: 20 bytes become 32, and 16 also
  // become 32. The resize at the end cuts the buffer to what was really written.
  Bytes output(data.size() + 16);
  int written = 0;
  int final_written = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return operation_error(direction == Direction::encrypt ? "could not encrypt data" : "could not decrypt data");
  }
  if (EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) != 1) {
    // aes_cipher has already refused CBC ciphertext that isn't whole blocks, so a failure here
    // points to the padding. A wrong key or altered data usually shows up this way too.
    if (mode == Mode::cbc && direction == Direction::decrypt) return operation_error("invalid padding");
    return operation_error(direction == Direction::encrypt ? "could not encrypt data" : "could not decrypt data");
  }
  output.resize(static_cast<std::size_t>(written + final_written));
  return output;
}

// CTR with the counter in the rightmost `length_bits` bits of the block: they count up and wrap
// around on their own, the bits left of them never change. OpenSSL counts with the whole block, so
// the data goes through it in runs that end where the counter bits wrap.
Outcome<Bytes> run_ctr(const Bytes& key, const Bytes& counter_block, unsigned length_bits, const Bytes& data,
                       Direction direction) {
  using Block = unsigned __int128;
  // Rounds up, since a partial last block still uses a counter value: 33 bytes take 3 blocks.
  const std::size_t blocks = (data.size() + 15) / 16;
  // A counter of n bits has 2^n values, and using one twice under the same key would repeat
  // keystream. With 1 bit, 32 bytes (2 blocks) pass and 33 bytes are refused. From 64 bits up no
  // size_t length can reach the limit, and the 64-bit shift would be undefined.
  if (length_bits < 64 && blocks > (std::uint64_t{1} << length_bits)) {
    return operation_error("the counter would repeat: the data is longer than the counter's length allows");
  }
  // Ones over the counter bits: 4 bits give 0xF. The 128-bit case is separate because shifting a
  // 128-bit value by 128 is undefined.
  const Block mask = length_bits >= 128 ? ~Block{0} : (Block{1} << length_bits) - 1;
  Block block = 0;
  // Reads the block as a big-endian number, so the counter bits end up lowest, where the mask
  // covers them.
  for (std::uint8_t byte : counter_block) block = (block << 8) | byte;
  Bytes output;
  output.reserve(data.size());
  std::size_t offset = 0;
  while (offset < data.size()) {
    // Blocks left before the counter bits wrap; zero stands for 2^128, which no data reaches.
    const Block until_wrap = (mask - (block & mask)) + 1;
    std::size_t run = data.size() - offset;
    // With a 4-bit counter at 14, until_wrap is 15 - 14 + 1 = 2. For 50 bytes (4 blocks) the first
    // run is then cut to 32 bytes, and the second takes the other 18 from counter 0. The division
    // rounds up so that a partial last block counts as one.
    if (until_wrap != 0 && until_wrap < (run + 15) / 16) run = static_cast<std::size_t>(until_wrap) * 16;
    Bytes start(16);
    // Writes the number back big-endian: index 15 gets the lowest byte, index 0 the highest.
    for (int index = 15; index >= 0; --index)
      start[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(block >> (8 * (15 - index)));
    Bytes part(data.begin() + static_cast<std::ptrdiff_t>(offset),
               data.begin() + static_cast<std::ptrdiff_t>(offset + run));
    auto ciphered = run_cipher(Mode::ctr, key, start, part, direction);
    if (!ciphered) return ciphered;
    output.insert(output.end(), ciphered->begin(), ciphered->end());
    offset += run;
    // Resets the counter to zero and keeps the bits left of it, as a wrap should. This matters
    // only after a run that was cut at the wrap; otherwise the loop ends here. Given the length
    // check above, the second run always reaches the end of the data.
    block &= ~mask;
  }
  return output;
}

// GCM in one pass, with the tag stored behind the ciphertext: encryption appends it, decryption
// expects it there. The order of the OpenSSL calls matters: cipher, IV length, key and IV,
// additional data, body, then the tag around the final step.
Outcome<Bytes> run_gcm(const Bytes& key, const Bytes& iv, const Bytes& additional, std::size_t tag_bytes,
                       const Bytes& data, Direction direction) {
  CipherContext context(EVP_CIPHER_CTX_new());
  const bool encrypting = direction == Direction::encrypt;
  if (!encrypting && data.size() < tag_bytes) return operation_error("ciphertext is too short");
  // When decrypting, the last tag_bytes of the input are the tag: 100 bytes with a 16-byte tag
  // hold 84 of ciphertext. The check above keeps this subtraction from wrapping around.
  const std::size_t body = encrypting ? data.size() : data.size() - tag_bytes;
  // The cipher is set first without key or IV because the IV length can be changed only once the
  // cipher is known, and must be set before the IV is read. The -1 in the last call keeps the
  // direction chosen in the first.
  if (!context ||
      EVP_CipherInit_ex(context.get(), cipher_for(Mode::gcm, key.size()), nullptr, nullptr, nullptr,
                        encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), iv.data(), -1) != 1) {
    return operation_error("could not start the cipher");
  }
  int written = 0;
  // A null output buffer tells OpenSSL that these bytes are authenticated but not encrypted. They
  // have to go in before the body.
  if (!additional.empty() &&
      EVP_CipherUpdate(context.get(), nullptr, &written, additional.data(), static_cast<int>(additional.size())) != 1) {
    return operation_error("could not authenticate the additional data");
  }
  Bytes output(body + tag_bytes);
  if (EVP_CipherUpdate(context.get(), output.data(), &written, data.data(), static_cast<int>(body)) != 1) {
    return operation_error(encrypting ? "could not encrypt data" : "could not decrypt ciphertext");
  }
  // The expected tag must be in place before the final call, which compares it with the computed
  // one.
  if (!encrypting) {
    Bytes tag(data.end() - static_cast<std::ptrdiff_t>(tag_bytes), data.end());
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1) {
      return operation_error("could not decrypt ciphertext");
    }
  }
  int final_written = 0;
  // On decryption this is where a wrong key, tag or additional data is detected. The decrypted
  // bytes are in output by now but are returned only if this succeeds.
  if (EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) != 1) {
    return operation_error(encrypting ? "could not encrypt data" : "could not decrypt ciphertext");
  }
  // Cuts the buffer to the body before the tag is appended, so encrypting 20 bytes with a 16-byte
  // tag returns 36.
  output.resize(static_cast<std::size_t>(written + final_written));
  if (encrypting) {
    Bytes tag(tag_bytes);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1) {
      return operation_error("could not encrypt data");
    }
    output.insert(output.end(), tag.begin(), tag.end());
  }
  return output;
}

// Gives the tag size in bytes from a tagLength in bits: 96 gives 12, and a missing or null one
// gives 16. Sizes of 32 and 64 bits are refused both ways, as not supported when encrypting and as
// an operation error when decrypting.
Outcome<std::size_t> gcm_tag_bytes(JsLock& js, const NormalizedAlgorithm& algorithm, Direction direction) {
  v8::Local<v8::Value> given = optional_parameter(js, algorithm, "tagLength");
  if (given->IsUndefined()) return 16;
  double bits = 0;
  if (!given->NumberValue(js.context).To(&bits))
    return syntax_error("could not get tagLength from algorithm parameter");
  // Compared as doubles, so NaN and fractions such as 96.5 match nothing and end in an error.
  if (bits == 96 || bits == 104 || bits == 112 || bits == 120 || bits == 128) return static_cast<std::size_t>(bits) / 8;
  const bool short_tag = bits == 32 || bits == 64;
  if (direction == Direction::encrypt) {
    if (short_tag) return not_supported("tag length 32 and 64 are not supported");
    return operation_error("invalid tag length, should be one of 96, 104, 112, 120, 128");
  }
  if (short_tag) return operation_error("invalid tag length, should be within 96 <= length <= 128 bounds");
  return operation_error("invalid tag length, accepted values are 96, 104, 112, 120, 128");
}

}  // namespace

// Matches exactly, so the name must already be canonical: "aes-gcm" gives false.
bool is_aes(std::string_view name) {
  return name == "AES-CBC" || name == "AES-CTR" || name == "AES-GCM" || name == "AES-KW";
}

// Script values are read and copied here, while the JsLock is at hand, because the Job has no
// access to it. Parameter errors are returned at once; cipher errors come from running the Job.
Outcome<Job> aes_cipher(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                        Direction direction) {
  const bool encrypting = direction == Direction::encrypt;
  if (algorithm.name == "AES-CBC") {
    auto iv = bytes_parameter(js, algorithm, "iv");
    if (!iv) return std::unexpected(iv.error());
    if (iv->size() != 16) {
      return operation_error(encrypting ? "iv length is not 16 bytes" : "iv length is invalid, should be 16 bytes");
    }
    // Padding makes even empty plaintext a full block, so valid ciphertext has at least 16 bytes;
    // 0 and 17 are both refused.
    if (!encrypting && (data.empty() || data.size() % 16 != 0)) {
      return operation_error("invalid ciphertext length, should be a positive multiple of 16 bytes");
    }
    return Job([key, iv = std::move(*iv), data = std::move(data), direction]() -> Outcome<Output> {
      auto result = run_cipher(Mode::cbc, key->secret, iv, data, direction);
      if (!result) return std::unexpected(result.error());
      return Output(std::move(*result));
    });
  }
  if (algorithm.name == "AES-CTR") {
    auto counter = bytes_parameter(js, algorithm, "counter");
    if (!counter) return std::unexpected(counter.error());
    if (counter->size() != 16) {
      return operation_error(encrypting ? "counter length is not 16 bytes"
                                        : "counter length is invalid, should be 16 bytes");
    }
    auto length = number_parameter(js, algorithm, "length");
    if (!length) return std::unexpected(length.error());
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. This
    // must precede the cast below, which is undefined for NaN.
    if (!(*length >= 1 && *length <= 128)) {
      return operation_error(encrypting ? "invalid counter length, out of the 0 < x < 128 bounds"
                                        : "invalid length, should be within 1 <= length <= 128 bounds");
    }
    const auto length_bits = static_cast<unsigned>(*length);
    return Job(
        [key, counter = std::move(*counter), length_bits, data = std::move(data), direction]() -> Outcome<Output> {
          auto result = run_ctr(key->secret, counter, length_bits, data, direction);
          if (!result) return std::unexpected(result.error());
          return Output(std::move(*result));
        });
  }
  if (algorithm.name == "AES-GCM") {
    auto iv = bytes_parameter(js, algorithm, "iv");
    if (!iv) return std::unexpected(iv.error());
    // Encryption takes 12-byte IVs only, while decryption accepts other non-empty lengths, which
    // run_gcm passes on to OpenSSL.
    if (encrypting && iv->size() != 12) return not_supported("only 12 bytes long iv are supported");
    if (iv->empty()) return operation_error("iv cannot be empty");
    auto tag_bytes = gcm_tag_bytes(js, algorithm, direction);
    if (!tag_bytes) return std::unexpected(tag_bytes.error());
    Bytes additional;
    v8::Local<v8::Value> given = optional_parameter(js, algorithm, "additionalData");
    if (!given->IsUndefined()) {
      if (!is_byte_source(given)) return type_error("additionalData must be an ArrayBuffer, TypedArray, or DataView");
      // Copied now because the script can change its buffer before the Job runs.
      additional = copy_bytes(given);
    }
    return Job([key, iv = std::move(*iv), additional = std::move(additional), tag_bytes = *tag_bytes,
                data = std::move(data), direction]() -> Outcome<Output> {
      auto result = run_gcm(key->secret, iv, additional, tag_bytes, data, direction);
      if (!result) return std::unexpected(result.error());
      return Output(std::move(*result));
    });
  }
  // AES-KW ends up here, as it passes is_aes but has no cipher branch above.
  return not_supported("unsupported algorithm " + algorithm.name);
}

Outcome<Job> generate_aes_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request) {
  auto length = number_parameter(js, algorithm, "length");
  if (!length) return std::unexpected(length.error());
  // NaN and fractions equal none of the three sizes, so the later division by 8 gives exactly 16,
  // 24 or 32 bytes.
  if (*length != 128 && *length != 192 && *length != 256) return operation_error("invalid key length");
  if (auto allowed = check_usages(request.usages, generation_usages(algorithm.name)); !allowed) {
    return std::unexpected(allowed.error());
  }
  if (auto given = require_usages(KeyType::secret, request.usages); !given) return std::unexpected(given.error());
  // The request is captured by value, since the caller's reference may be gone when the Job runs.
  return Job([name = algorithm.name, bytes = static_cast<std::size_t>(*length) / 8, request]() -> Outcome<Output> {
    Bytes secret(bytes);
    if (auto filled = read_os_entropy(secret); !filled) return operation_error(filled.error().message());
    auto key = aes_key_from_bytes(name, std::move(secret), request);
    if (!key) return std::unexpected(key.error());
    return Output(*key);
  });
}

Outcome<KeyHandle> aes_key_from_bytes(const std::string& name, Bytes bytes, const KeyRequest& request) {
  if (bytes.size() != 16 && bytes.size() != 24 && bytes.size() != 32) {
    return data_error(base::format_message("invalid key length %v bytes", bytes.size()));
  }
  auto key = std::make_shared<KeyData>();
  key->type = KeyType::secret;
  key->extractable = request.extractable;
  key->usages = request.usages;
  key->algorithm.name = name;
  // The algorithm length is in bits, so 32 bytes record 256. It has to be computed before the
  // bytes are moved away below.
  key->algorithm.length = static_cast<int>(bytes.size() * 8);
  key->secret = std::move(bytes);
  return KeyHandle(std::move(key));
}

// The input must hold the alternative that matches the format, JSON for jwk and Bytes for raw;
// otherwise std::get throws inside the Job.
Outcome<Job> import_aes_key(const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                            const KeyRequest& request) {
  if (format != KeyFormat::raw && format != KeyFormat::jwk) return unsupported_format(format);
  if (auto allowed = check_usages(request.usages, k_import_usages); !allowed) return std::unexpected(allowed.error());
  if (auto given = require_usages(KeyType::secret, request.usages); !given) return std::unexpected(given.error());
  return Job([name = algorithm.name, format, input = std::move(input), request]() -> Outcome<Output> {
    Bytes bytes;
    if (format == KeyFormat::jwk) {
      const auto& jwk = std::get<nlohmann::json>(input);
      auto decoded = jwk_bytes(jwk, "k");
      if (!decoded) return std::unexpected(decoded.error());
      // The key is decoded first because the expected "alg" depends on its size: 32 bytes of
      // AES-CBC call for "A256CBC".
      if (auto checked = check_jwk(jwk, "oct", jwk_algorithm(name, decoded->size()), request); !checked) {
        return std::unexpected(checked.error());
      }
      bytes = std::move(*decoded);
    } else {
      bytes = std::get<Bytes>(input);
    }
    auto key = aes_key_from_bytes(name, std::move(bytes), request);
    if (!key) return std::unexpected(key.error());
    return Output(*key);
  });
}

// Raw export returns a copy of the secret; jwk export adds the encoded secret and the algorithm
// name to the members from jwk_common.
Outcome<Output> export_aes_key(const KeyData& key, KeyFormat format) {
  if (format == KeyFormat::raw) return Output(key.secret);
  if (format != KeyFormat::jwk) return unsupported_format(format);
  nlohmann::json jwk = jwk_common(key, "oct");
  jwk["k"] = base64url(key.secret);
  jwk["alg"] = jwk_algorithm(key.algorithm.name, key.secret.size());
  return Output(std::move(jwk));
}

// Returns bits, not bytes: 256 stands for a 32-byte key. A missing, null or unconvertible length
// gives the same "not specified" error.
Outcome<int> aes_derived_length(JsLock& js, const NormalizedAlgorithm& algorithm) {
  v8::Local<v8::Value> given = optional_parameter(js, algorithm, "length");
  if (given->IsUndefined()) return operation_error("aes length parameter not specified");
  double length = 0;
  if (!given->NumberValue(js.context).To(&length)) return operation_error("aes length parameter not specified");
  if (length != 128 && length != 192 && length != 256) return operation_error("invalid key length");
  return static_cast<int>(length);
}

}  // namespace vexa::js::modules::webcrypto
