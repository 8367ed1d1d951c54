/*
 * Turns calls on the `crypto.subtle` object into promises, with OpenSSL and the per-algorithm
 * modules doing the cryptography. The operations that do work hand `start_operation` a preparation
 * step, which reads the script's arguments, picks the algorithm's module and returns a `Job`, or a
 * `WebCryptoError` that becomes a rejection. The `Job` runs in the background and yields an
 * `Output`, which `output_value` turns into a script value once the event loop settles the
 * promise. Script values may therefore be touched just in preparation and in the settlers, and a
 * `Job` has to own what it uses. Key wrapping and unwrapping skip this path and throw at the call.
 */
#include "js/modules/webcrypto/subtle_crypto.h"

#include <openssl/evp.h>

#include <exception>
#include <utility>

#include "base/background_work.h"
#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/engine/event_loop.h"
#include "js/modules/webcrypto/aes.h"
#include "js/modules/webcrypto/ec.h"
#include "js/modules/webcrypto/hmac.h"
#include "js/modules/webcrypto/jwk.h"
#include "js/modules/webcrypto/pbkdf2.h"
#include "js/modules/webcrypto/rsa.h"

namespace vexa::js::modules::webcrypto {

namespace {

// The widest set `key_request` accepts when it reads usages. Whether a usage suits the algorithm
// is a separate, later check, as in `derive_key`.
const KeyUsages k_all_usages{KeyUsage::encrypt,    KeyUsage::decrypt,     KeyUsage::sign,     KeyUsage::verify,
                             KeyUsage::derive_key, KeyUsage::derive_bits, KeyUsage::wrap_key, KeyUsage::unwrap_key};

// What an AES key made by `derive_key` may be asked to do. A list with "sign" gets through
// `key_request`, which knows that usage, and is then measured against this narrower set.
const KeyUsages k_aes_import_usages{KeyUsage::encrypt, KeyUsage::decrypt, KeyUsage::wrap_key, KeyUsage::unwrap_key};

// Carries an error from an `Outcome` of one type into a function that returns another, such as
// `Outcome<KeyFormat>` into `Outcome<Job>`. Call it just after testing that the outcome failed:
// `error()` on one holding a value is undefined behaviour.
template <typename T>
std::unexpected<WebCryptoError> pass(const Outcome<T>& failed) {
  return std::unexpected(failed.error());
}

// Settles the promise on the spot, with no event loop or background work, so the script gets it
// back already rejected. If V8 can't create the resolver, the result is undefined instead of a
// promise.
v8::Local<v8::Value> rejected_promise(JsLock& js, v8::Local<v8::Value> reason) {
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(js.context).ToLocal(&resolver)) return v8::Undefined(js.isolate);
  (void)resolver->Reject(js.context, reason).IsJust();
  return resolver->GetPromise();
}

// Runs inside a settler, where the `JsLock` is held, because a background job can't create V8
// values. The type held by the variant picks the conversion at compile time.
v8::Local<v8::Value> output_value(JsLock& js, const Output& output) {
  v8::Local<v8::Value> value;
  bool made = std::visit(
      [&](const auto& result) -> bool {
        using T = std::decay_t<decltype(result)>;
        // Each branch reports whether it filled `value`. The conversions that return a
        // `MaybeLocal` can fail and leave it empty, while making a boolean can't.
        if constexpr (std::is_same_v<T, Bytes>) {
          return to_js(js, result).ToLocal(&value);
        } else if constexpr (std::is_same_v<T, bool>) {
          value = v8::Boolean::New(js.isolate, result);
          return true;
        } else if constexpr (std::is_same_v<T, KeyHandle>) {
          // `crypto_key_value` and `key_pair_value` fill a `Local<Object>`, so the result goes
          // through a local of that type before it is widened to `Value`.
          v8::Local<v8::Object> key;
          if (!crypto_key_value(js, result).ToLocal(&key)) return false;
          value = key;
          return true;
        } else if constexpr (std::is_same_v<T, KeyPair>) {
          v8::Local<v8::Object> pair;
          if (!key_pair_value(js, result).ToLocal(&pair)) return false;
          value = pair;
          return true;
        } else {
          // The last branch takes whatever type is left, the JWK form of an exported key. A new
          // alternative in `Output` would land here too unless it gets a branch of its own.
          return jwk_to_value(js, result).ToLocal(&value);
        }
      },
      output);
  // Only a runtime being terminated fails here, and then nobody reads the value.
  return made ? value : v8::Local<v8::Value>(v8::Undefined(js.isolate));
}

// Phase one runs now; its failure, or an exception the script threw while it ran (a getter of the
// algorithm object), gives a rejected promise. The work then runs in the background, and exactly
// one settler is called whatever it does.
template <typename Prepare>
base::Result<v8::Local<v8::Value>> start_operation(JsLock& js, Prepare&& prepare) {
  // Has to be in place before `prepare` runs, since reading arguments can execute script code.
  // Without it a throwing getter would surface as an exception at the call and not as a rejection.
  v8::TryCatch try_catch(js.isolate);
  // `prepare` runs to completion here, which is why the callers' lambdas may capture `js` and
  // `arguments` by reference. The `Job` it returns outlives this call and must not hold such
  // references.
  Outcome<Job> job = prepare();
  // Termination is tested before ordinary exceptions, because it must go on unwinding the script
  // and can't be turned into a rejection.
  if (try_catch.HasTerminated() || !try_catch.CanContinue()) {
    try_catch.ReThrow();
    return base::fail(exception_pending());
  }
  // A pending exception wins over the `Outcome`. When a conversion throws, the preparation step
  // often returns an error of its own as well, and the script should see what was really thrown.
  if (try_catch.HasCaught()) return rejected_promise(js, try_catch.Exception());
  if (!job) return rejected_promise(js, error_value(js, job.error()));
  EventLoop* loop = EventLoop::from(js.context);
  // A missing loop fails the call itself, not a promise, as nothing could settle the promise
  // later. The prepared job is dropped without running.
  if (loop == nullptr) return base::fail("Web Crypto operations need the VU's event loop");
  PromiseSettlers settlers;
  auto promise = new_promise(js, *loop, &settlers);
  if (!promise) return base::fail(promise.error());
  // The closure takes the job by move and the settlers by copy, so nothing in it refers to this
  // stack frame, which is gone by the time the work runs.
  base::run_in_background([work = std::move(*job), settlers]() {
    // Starts as a failure because a default-constructed `std::expected` counts as a success.
    // Either the job's result or the caught exception replaces it.
    Outcome<Output> outcome = operation_error("the operation failed");
    try {
      outcome = work();
    } catch (const std::exception& exception) {
      // An exception must not leave the background task, or the promise would stay pending, so it
      // becomes an OperationError with the exception's text.
      outcome = operation_error(exception.what());
    }
    if (outcome) {
      // The bytes or key handles move into the closure and become script values when the loop runs
      // it with a lock. The reject branch treats the error the same way.
      settlers.resolve([output = std::move(*outcome)](JsLock& js) { return output_value(js, output); });
    } else {
      settlers.reject([error = outcome.error()](JsLock& js) { return error_value(js, error); });
    }
  });
  return v8::Local<v8::Value>(*promise);
}

// The key argument of an operation: a CryptoKey of the operation's algorithm with the usage.
// `prefix` names the operation in the messages of encrypt and decrypt.
Outcome<KeyHandle> usable_key(JsLock& js, v8::Local<v8::Value> value, const std::string& algorithm_name, KeyUsage usage,
                              std::string_view prefix) {
  // The checks go from object to algorithm to usage, and the first to fail decides the message.
  // With the prefix "encrypt's " the last one begins "encrypt's key does not contain the"; sign,
  // verify and the derive operations pass an empty prefix.
  CryptoKey* key = unwrap<CryptoKey>(js, value);
  if (key == nullptr)
    return invalid_access(std::string(prefix) + "key argument does hold not a valid CryptoKey object");
  if (key->key()->algorithm.name != algorithm_name) {
    return invalid_access(std::string(prefix) + "algorithm name does not match key algorithm name");
  }
  if (!has_usage(key->key()->usages, usage)) {
    return invalid_access(base::format_message("%skey does not contain the '%s' usage", prefix, key_usage_name(usage)));
  }
  // Hands back the key handle, not the `CryptoKey`, so that jobs don't depend on an object tied to
  // a script value.
  return key->key();
}

// `extractable` follows JavaScript truthiness: "no" and 1 count as true, undefined and 0 as false.
// It can't fail, so just the usages can give an error here.
Outcome<KeyRequest> key_request(JsLock& js, v8::Local<v8::Value> extractable, v8::Local<v8::Value> usages) {
  auto read = read_usages(js, usages, k_all_usages);
  if (!read) return pass(read);
  return KeyRequest{extractable->BooleanValue(js.isolate), std::move(*read)};
}

// Maps the script's format name to a `KeyFormat`; an unknown one gives a NotSupportedError that
// repeats the name.
Outcome<KeyFormat> format_argument(JsLock& js, v8::Local<v8::Value> value) {
  const std::string name = js.text(value);
  auto format = key_format(name);
  if (!format) return not_supported("unsupported key format " + name);
  return *format;
}

// Arguments are the algorithm, the key and the data. The data is read before the key is checked,
// so when both are bad the script hears about the data. Changing the order changes which error it
// sees.
Outcome<Job> prepare_cipher(JsLock& js, const Arguments& arguments, Direction direction) {
  const bool encrypting = direction == Direction::encrypt;
  auto algorithm = normalize_algorithm(js, arguments.at(0), encrypting ? Operation::encrypt : Operation::decrypt);
  if (!algorithm) return pass(algorithm);
  auto data = data_bytes(js, arguments.at(2));
  if (!data) return pass(data);
  // AES-KW counts as AES for `is_aes`, so it has to be refused before the dispatch below would
  // send it to `aes_cipher`.
  if (algorithm->name == "AES-KW") return not_supported("unsupported algorithm " + algorithm->name);
  auto key = usable_key(js, arguments.at(1), algorithm->name, encrypting ? KeyUsage::encrypt : KeyUsage::decrypt,
                        encrypting ? "encrypt's " : "decrypt's ");
  if (!key) return pass(key);
  if (is_aes(algorithm->name)) return aes_cipher(js, *algorithm, *key, std::move(*data), direction);
  // There is no name check here: what isn't AES is taken to be RSA-OAEP, which relies on
  // `normalize_algorithm` refusing other names for these operations. A new cipher needs its own
  // branch above.
  return rsa_oaep_cipher(js, *algorithm, *key, std::move(*data), direction);
}

// Shared by sign and verify. Unlike in `prepare_cipher`, the key is checked before the data is
// read.
Outcome<Job> prepare_signature(JsLock& js, const Arguments& arguments, bool verifying) {
  auto algorithm = normalize_algorithm(js, arguments.at(0), verifying ? Operation::verify : Operation::sign);
  if (!algorithm) return pass(algorithm);
  auto key = usable_key(js, arguments.at(1), algorithm->name, verifying ? KeyUsage::verify : KeyUsage::sign, "");
  if (!key) return pass(key);
  // Stays empty when signing. The algorithm functions take an empty optional as "sign" and a
  // filled one as "verify", so a zero-length signature passed to verify still means verify.
  std::optional<Bytes> signature;
  if (verifying) {
    auto given = data_bytes(js, arguments.at(2));
    if (!given) return pass(given);
    signature = std::move(*given);
  }
  // verify takes the signature third and the data fourth, while sign has the data third.
  auto data = data_bytes(js, arguments.at(verifying ? 3 : 2));
  if (!data) return pass(data);
  if (algorithm->name == "HMAC") return hmac_sign(*key, std::move(*data), std::move(signature));
  if (algorithm->name == "ECDSA") return ecdsa_sign(js, *algorithm, *key, std::move(*data), std::move(signature));
  return rsa_sign(js, *algorithm, *key, std::move(*data), std::move(signature));
}

// deriveBits' `length`: absent for the whole secret, else a positive multiple of 8.
Outcome<std::optional<int>> derive_length(JsLock& js, v8::Local<v8::Value> value) {
  // Null and undefined are a success holding an empty optional, not an error. `derive_bits`
  // decides whether the algorithm can do without a length.
  if (value->IsNullOrUndefined()) return std::optional<int>();
  double length = 0;
  if (!value->NumberValue(js.context).To(&length)) return operation_error("length must be a number");
  if (length == 0) return operation_error("length can not be 0");
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // limit of 1 << 24, or 16777216, also keeps the casts to int below within range.
  if (!(length > 0 && length <= (1 << 24))) return operation_error("invalid length");
  // The second test catches fractions that the cast would hide: 16.5 becomes 16, which divides by
  // 8, but 16.5 != 16 refuses it. 12 fails the first test, and 256 passes both.
  if (static_cast<int>(length) % 8 != 0 || length != static_cast<int>(length)) {
    return operation_error("currently only multiples of 8 are supported for length");
  }
  return std::optional<int>(static_cast<int>(length));
}

// Wraps a job that yields raw derived bytes into one that yields an `Output`. The derivation
// itself still waits until the returned job runs.
Job bits_output(BitsJob bits) {
  return [bits = std::move(bits)]() -> Outcome<Output> {
    auto derived = bits();
    if (!derived) return pass(derived);
    return Output(std::move(*derived));
  };
}

}  // namespace

// `bound_function` takes the member function as a template argument, so a loop can't pass it as
// data. Each table row instead holds a captureless lambda, converted to a plain function pointer,
// that names its member. The first function or property that fails ends the build, and the partial
// object is dropped.
base::Result<v8::Local<v8::Object>> SubtleCrypto::make_object(JsLock& js) {
  using Member = v8::MaybeLocal<v8::Function> (*)(JsLock&, SubtleCrypto*);
  struct Entry {
    std::string_view name;
    Member make;
    int length;
  };
  const Entry entries[] = {
      {"decrypt",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::decrypt>(j, "decrypt", s, {3}); }, 3},
      {"deriveBits",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::derive_bits>(j, "deriveBits", s, {3}); },
       3},
      {"deriveKey",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::derive_key>(j, "deriveKey", s, {5}); }, 5},
      {"digest", [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::digest>(j, "digest", s, {2}); },
       2},
      {"encrypt",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::encrypt>(j, "encrypt", s, {3}); }, 3},
      {"exportKey",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::export_key>(j, "exportKey", s, {2}); }, 2},
      {"generateKey",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::generate_key>(j, "generateKey", s, {3}); },
       3},
      {"importKey",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::import_key>(j, "importKey", s, {5}); }, 5},
      {"sign", [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::sign>(j, "sign", s, {3}); }, 3},
      {"unwrapKey",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::unwrap_key>(j, "unwrapKey", s, {7}); }, 7},
      {"verify", [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::verify>(j, "verify", s, {4}); },
       4},
      {"wrapKey",
       [](JsLock& j, SubtleCrypto* s) { return bound_function<&SubtleCrypto::wrap_key>(j, "wrapKey", s, {4}); }, 4},
  };
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  for (const Entry& entry : entries) {
    v8::Local<v8::Function> function;
    // An empty result means that V8 has an exception pending, so the error just reports that and
    // adds no second one.
    if (!entry.make(js, this).ToLocal(&function)) return base::fail(exception_pending());
    if (auto defined = define_read_only(js, object, entry.name, function); !defined) {
      return base::fail(base::format_message("unable to define %s read-only property on TextEncoder object; reason: %w",
                                             entry.name, defined.error()));
    }
  }
  return object;
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::digest(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&]() -> Outcome<Job> {
    auto algorithm = normalize_algorithm(js, arguments.at(0), Operation::digest);
    if (!algorithm) return pass(algorithm);
    // Checked before `copy_bytes`, so that a string or a plain object gives a TypeError. The copy
    // lets the script change its buffer while the hash is computed.
    if (!is_byte_source(arguments.at(1))) return type_error("data must be an ArrayBuffer, TypedArray, or DataView");
    const HashAlgorithm* hash = find_hash(algorithm->name);
    return Job([hash, data = copy_bytes(arguments.at(1))]() -> Outcome<Output> {
      // Sized for the largest digest OpenSSL has, then cut to the size it reports: SHA-256 writes
      // 32 bytes, so the 64-byte buffer shrinks to 32.
      Bytes digest(EVP_MAX_MD_SIZE);
      unsigned int size = 0;
      if (EVP_Digest(data.data(), data.size(), digest.data(), &size, hash->digest(), nullptr) != 1) {
        return operation_error("could not compute the digest");
      }
      digest.resize(size);
      return Output(std::move(digest));
    });
  });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::encrypt(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&] { return prepare_cipher(js, arguments, Direction::encrypt); });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::decrypt(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&] { return prepare_cipher(js, arguments, Direction::decrypt); });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::sign(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&] { return prepare_signature(js, arguments, false); });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::verify(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&] { return prepare_signature(js, arguments, true); });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::generate_key(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&]() -> Outcome<Job> {
    auto algorithm = normalize_algorithm(js, arguments.at(0), Operation::generate_key);
    if (!algorithm) return pass(algorithm);
    // Digest names get through `normalize_algorithm` for this operation, so they are refused here
    // with a message listing the accepted names, before the usages are read.
    if (is_digest_name(algorithm->name)) {
      return failure("NotImplemented",
                     "unsupported key generation algorithm '" + algorithm->name +
                         "', accepted values are: AES-CBC, AES-CTR, AES-GCM, AES-KW, HMAC, ECDH, ECDSA, "
                         "RSASSA-PKCS1-v1_5, RSA-PSS, RSA-OAEP");
    }
    auto request = key_request(js, arguments.at(1), arguments.at(2));
    if (!request) return pass(request);
    if (is_aes(algorithm->name)) return generate_aes_key(js, *algorithm, *request);
    if (algorithm->name == "HMAC") return generate_hmac_key(js, *algorithm, *request);
    if (is_ec(algorithm->name)) return generate_ec_key(js, *algorithm, *request);
    // RSA is the fallback and isn't tested by name, so a new key type needs its branch above this
    // line.
    return generate_rsa_key(js, *algorithm, *request);
  });
}

// Arguments are the format, the key data, the algorithm, `extractable` and the usages. The format
// is settled first because it decides how the key data is read; the algorithm is checked before
// that data is touched.
base::Result<v8::Local<v8::Value>> SubtleCrypto::import_key(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&]() -> Outcome<Job> {
    auto format = format_argument(js, arguments.at(0));
    if (!format) return pass(format);
    auto algorithm = normalize_algorithm(js, arguments.at(2), Operation::import_key);
    if (!algorithm) return pass(algorithm);
    KeyInput input;
    // A JWK arrives as a script object and must be read now, on the VU's thread. The other formats
    // arrive as bytes.
    if (*format == KeyFormat::jwk) {
      auto jwk = jwk_from_value(js, arguments.at(1));
      if (!jwk) return pass(jwk);
      input = std::move(*jwk);
    } else {
      auto bytes = data_bytes(js, arguments.at(1));
      if (!bytes) return pass(bytes);
      input = std::move(*bytes);
    }
    auto request = key_request(js, arguments.at(3), arguments.at(4));
    if (!request) return pass(request);
    if (is_aes(algorithm->name)) return import_aes_key(*algorithm, *format, std::move(input), *request);
    if (algorithm->name == "HMAC") return import_hmac_key(js, *algorithm, *format, std::move(input), *request);
    if (is_ec(algorithm->name)) return import_ec_key(js, *algorithm, *format, std::move(input), *request);
    if (is_rsa(algorithm->name)) return import_rsa_key(js, *algorithm, *format, std::move(input), *request);
    // PBKDF2 is the fallback in this chain, which is why RSA is tested by name here and not in
    // `generate_key`.
    return import_pbkdf2_key(*algorithm, *format, std::move(input), *request);
  });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::export_key(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&]() -> Outcome<Job> {
    auto format = format_argument(js, arguments.at(0));
    if (!format) return pass(format);
    CryptoKey* key = unwrap<CryptoKey>(js, arguments.at(1));
    if (key == nullptr) return invalid_access("key argument does hold not a valid CryptoKey object");
    // Refused before a job exists, so a key marked as not extractable never reaches the export
    // functions.
    if (!key->key()->extractable) return invalid_access("the key is not extractable");
    // The job captures the handle, which keeps the key available to it, and `name` refers into
    // that key. The algorithm comes from the key, since exportKey has no algorithm argument.
    return Job([key = key->key(), format = *format]() -> Outcome<Output> {
      const std::string& name = key->algorithm.name;
      if (is_aes(name)) return export_aes_key(*key, format);
      if (name == "HMAC") return export_hmac_key(*key, format);
      if (is_ec(name)) return export_ec_key(*key, format);
      if (is_rsa(name)) return export_rsa_key(*key, format);
      return not_supported(
          base::format_message("algorithm %q doesn't support (in implementation) operation %q", name, "exportKey"));
    });
  });
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::derive_bits(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&]() -> Outcome<Job> {
    auto algorithm = normalize_algorithm(js, arguments.at(0), Operation::derive_bits);
    if (!algorithm) return pass(algorithm);
    if (is_digest_name(algorithm->name))
      return not_supported("unsupported algorithm for derive bits: " + algorithm->name);
    auto base = usable_key(js, arguments.at(1), algorithm->name, KeyUsage::derive_bits, "");
    if (!base) return pass(base);
    auto length = derive_length(js, arguments.at(2));
    if (!length) return pass(length);
    // ECDH takes the optional as it is, because an empty one asks for the whole shared secret.
    // PBKDF2 has no natural output size, so a missing length is an error for it.
    if (algorithm->name == "ECDH") return ecdh_derive_bits(js, *algorithm, *base, *length);
    if (!*length) return operation_error("length can not be null");
    // The first `*` opens the `Outcome` and the second the optional, which the line above has
    // shown to be filled.
    auto bits = pbkdf2_bits(js, *algorithm, *base, **length);
    if (!bits) return pass(bits);
    return bits_output(std::move(*bits));
  });
}

// Arguments are the algorithm, the base key, the algorithm of the derived key, `extractable` and
// the usages. The base key needs the `derive_key` usage; `derive_bits` alone isn't enough.
base::Result<v8::Local<v8::Value>> SubtleCrypto::derive_key(JsLock& js, const Arguments& arguments) {
  return start_operation(js, [&]() -> Outcome<Job> {
    auto algorithm = normalize_algorithm(js, arguments.at(0), Operation::derive_key);
    if (!algorithm) return pass(algorithm);
    if (is_digest_name(algorithm->name))
      return plain_error("key derivation not implemented for algorithm " + algorithm->name);
    auto base = usable_key(js, arguments.at(1), algorithm->name, KeyUsage::derive_key, "");
    if (!base) return pass(base);
    // Normalized as for an import, because the derived bytes are turned into a key much as
    // imported raw bytes would be.
    auto derived = normalize_algorithm(js, arguments.at(2), Operation::import_key);
    if (!derived) return pass(derived);
    if (!is_aes(derived->name)) return plain_error("key get length not implemented for algorithm " + derived->name);
    // The AES key size sets how much to derive, in bits like the length of `derive_bits`: a
    // 256-bit key takes 32 bytes.
    auto length = aes_derived_length(js, *derived);
    if (!length) return pass(length);
    auto request = key_request(js, arguments.at(3), arguments.at(4));
    if (!request) return pass(request);
    // Both usage checks come before the derivation is set up, so a bad list rejects at once and
    // costs no background work.
    if (auto allowed = check_usages(request->usages, k_aes_import_usages); !allowed) return pass(allowed);
    if (auto usable = require_usages(KeyType::secret, request->usages); !usable) return pass(usable);
    auto bits = pbkdf2_bits(js, *algorithm, *base, *length);
    if (!bits) return pass(bits);
    // Derivation and key construction share one job, so the secret bytes go straight into the key
    // and are never handed to the script. A failure in either step rejects the promise.
    return Job([bits = std::move(*bits), name = derived->name, request = *request]() -> Outcome<Output> {
      auto secret = bits();
      if (!secret) return pass(secret);
      auto key = aes_key_from_bytes(name, std::move(*secret), request);
      if (!key) return pass(key);
      return Output(*key);
    });
  });
}

// Doesn't go through `start_operation`, so the script gets an exception at the call and no
// promise, and the arguments aren't read.
base::Result<v8::Local<v8::Value>> SubtleCrypto::wrap_key(JsLock& js, const Arguments&) {
  return base::fail(throw_web_crypto_error(js, {"NotImplemented", "not implemented"}));
}

base::Result<v8::Local<v8::Value>> SubtleCrypto::unwrap_key(JsLock& js, const Arguments&) {
  return base::fail(throw_web_crypto_error(js, {"NotImplemented", "not implemented"}));
}

}  // namespace vexa::js::modules::webcrypto
