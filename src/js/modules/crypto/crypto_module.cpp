/*
 * Gives scripts hashing, HMAC, random bytes and hex encoding as named exports. The object-style
 * exports hand out a Hasher that scripts feed step by step, while the one-shot exports create a
 * Hasher, add the input and return the encoded digest within a single call. Script values become
 * bytes through to_bytes, and errors travel back as base::Result. The instance holds no state, so
 * calls do not depend on one another.
 */
#include "js/modules/crypto/crypto_module.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"
#include "js/modules/crypto/digest_encoding.h"
#include "js/modules/crypto/hash_algorithms.h"
#include "js/modules/crypto/hasher.h"

namespace vexa::js::modules {

namespace {

using crypto::Hasher;

base::Result<std::shared_ptr<Hasher>> create_hash(std::string algorithm) { return Hasher::for_hash(algorithm); }

// The algorithm is checked before the key is converted.
base::Result<std::shared_ptr<Hasher>> create_hmac(JsLock& js, std::string algorithm, v8::Local<v8::Value> key) {
  // for_hmac looks the name up again; this early lookup settles which error the script sees when
  // both the algorithm and the key are bad.
  if (auto known = crypto::find_hash_algorithm(algorithm); !known) return base::fail(known.error());
  auto key_bytes = to_bytes(js, key);
  if (!key_bytes) return base::fail(key_bytes.error());
  return Hasher::for_hmac(algorithm, *key_bytes);
}

// One-shot form built on create_hmac, so name and key errors are the same as in createHMAC. The
// encoding is looked at last: a wrong one is reported only after the input has been hashed.
base::Result<v8::Local<v8::Value>> hmac(JsLock& js, std::string algorithm, v8::Local<v8::Value> key,
                                        v8::Local<v8::Value> input, std::string encoding) {
  auto hasher = create_hmac(js, std::move(algorithm), key);
  if (!hasher) return base::fail(hasher.error());
  VEXA_TRY((*hasher)->update(js, input));
  return (*hasher)->digest(js, std::move(encoding));
}

// md5(input, encoding) and the other shortcuts, one instantiation per algorithm name.
template <const char* Algorithm>
base::Result<v8::Local<v8::Value>> shortcut(JsLock& js, v8::Local<v8::Value> input, std::string encoding) {
  auto hasher = Hasher::for_hash(Algorithm);
  if (!hasher) return base::fail(hasher.error());
  auto bytes = to_bytes(js, input);
  // The algorithm name is put before the conversion error, as in "md5 failed: ...", while hmac
  // passes such an error on as it is.
  if (!bytes) return base::fail(base::format_message("%s failed: %w", Algorithm, bytes.error()));
  VEXA_TRY((*hasher)->add(*bytes));
  return (*hasher)->digest(js, std::move(encoding));
}

// A string literal cannot be a template argument, so the names are arrays with static storage
// whose addresses select the shortcut instantiations. The text must match a script name in the
// hash algorithm table, or the shortcut fails at run time.
constexpr char k_md4[] = "md4";
constexpr char k_md5[] = "md5";
constexpr char k_sha1[] = "sha1";
constexpr char k_sha256[] = "sha256";
constexpr char k_sha384[] = "sha384";
constexpr char k_sha512[] = "sha512";
constexpr char k_sha512_224[] = "sha512_224";
constexpr char k_sha512_256[] = "sha512_256";
constexpr char k_ripemd160[] = "ripemd160";

// The bytes go straight into the ArrayBuffer's store, allocated here so that a size the process
// cannot hold is an error for the script rather than an out-of-memory abort in the engine.
base::Result<v8::Local<v8::Value>> random_bytes(JsLock& js, std::int64_t size) {
  if (size <= 0) return base::fail("invalid size");
  // The cast to unsigned is sound only because zero and negative sizes were turned away above; -1
  // would otherwise become a huge number.
  if (static_cast<std::uint64_t>(size) > v8::TypedArray::kMaxLength) {
    return base::fail(base::format_message("invalid size: %d is more than an ArrayBuffer can hold", size));
  }
  const auto length = static_cast<std::size_t>(size);
  // The nothrow form returns null instead of throwing, which lets the next line turn a failed
  // allocation into a script error.
  auto* data = new (std::nothrow) std::uint8_t[length];
  if (data == nullptr) return base::fail(base::format_message("not enough memory for %d random bytes", size));
  if (auto filled = read_os_entropy({data, length}); !filled) {
    // No backing store owns the buffer yet, so this path has to free it itself.
    delete[] data;
    return base::fail(base::format_message("could not read random bytes: %w", filled.error()));
  }
  // From here the backing store owns the buffer and frees it through the deleter, which must stay
  // delete[] to match the new[] above. The lambda captures nothing because V8 takes a plain
  // function pointer.
  auto store = v8::ArrayBuffer::NewBackingStore(
      data, length, [](void* bytes, std::size_t, void*) { delete[] static_cast<std::uint8_t*>(bytes); }, nullptr);
  return v8::Local<v8::Value>(v8::ArrayBuffer::New(js.isolate, std::move(store)));
}

// Gives two digits per input byte, so empty input yields an empty string.
base::Result<std::string> hex_encode(JsLock& js, v8::Local<v8::Value> input) {
  auto bytes = to_bytes(js, input);
  if (!bytes) return base::fail(bytes.error());
  return crypto::lower_hex(*bytes);
}

class CryptoInstance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    // The strings are the names scripts import; renaming one breaks scripts even though the C++
    // still compiles.
    builder.function<&create_hash>("createHash")
        .function<&create_hmac>("createHMAC")
        .function<&hmac>("hmac")
        .function<&shortcut<k_md4>>("md4")
        .function<&shortcut<k_md5>>("md5")
        .function<&shortcut<k_ripemd160>>("ripemd160")
        .function<&shortcut<k_sha1>>("sha1")
        .function<&shortcut<k_sha256>>("sha256")
        .function<&shortcut<k_sha384>>("sha384")
        .function<&shortcut<k_sha512>>("sha512")
        .function<&shortcut<k_sha512_224>>("sha512_224")
        .function<&shortcut<k_sha512_256>>("sha512_256")
        .function<&random_bytes>("randomBytes")
        .function<&hex_encode>("hexEncode");
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }
};

}  // namespace

std::unique_ptr<Instance> CryptoModule::new_module_instance(JsLock&, VU&) { return std::make_unique<CryptoInstance>(); }

}  // namespace vexa::js::modules
