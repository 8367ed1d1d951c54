/*
 * Offers scripts base64 encoding and decoding as two named functions. Each call turns its script
 * argument into bytes or text, picks a variant by its optional name and converts the result back.
 * Failures are returned as results for the binding layer, and no state is kept between calls.
 */
#include "js/modules/encoding/encoding_module.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"

namespace vexa::js::modules {

namespace {

struct NamedVariant {
  std::string_view name;
  base::Base64Variant variant;
};

// Any other name, or none, is the standard padded form.
constexpr NamedVariant k_variants[] = {
    {"std", {.url_safe = false, .padded = true}},
    {"rawstd", {.url_safe = false, .padded = false}},
    {"url", {.url_safe = true, .padded = true}},
    {"rawurl", {.url_safe = true, .padded = false}},
};

base::Base64Variant variant_named(const std::optional<std::string>& name) {
  if (name) {
    // Names are compared exactly: "rawurl" picks the unpadded URL-safe form, while "RawURL"
    // matches no entry and gets the default.
    for (const NamedVariant& entry : k_variants) {
      if (entry.name == *name) return entry.variant;
    }
  }
  return {};
}

base::Result<std::string> b64encode(JsLock& js, v8::Local<v8::Value> input, std::optional<std::string> encoding) {
  auto bytes = to_bytes(js, input);
  if (!bytes) return base::fail(bytes.error());
  return base::encode_base64(*bytes, variant_named(encoding));
}

// The format "s" gives text; anything else an ArrayBuffer.
base::Result<v8::Local<v8::Value>> b64decode(JsLock& js, std::string input, std::optional<std::string> encoding,
                                             std::optional<std::string> format) {
  auto bytes = base::decode_base64(input, variant_named(encoding));
  if (!bytes) return base::fail(bytes.error());
  v8::Local<v8::Value> result;
  // A missing format counts as not text, so a call without one gives an ArrayBuffer.
  const bool as_text = format && *format == "s";
  const bool made =
      as_text
          ? to_js(js, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())).ToLocal(&result)
          : to_js(js, *bytes).ToLocal(&result);
  // An empty handle means the engine already holds an exception, so the failure only points to
  // that one.
  if (!made) return base::fail(exception_pending());
  return result;
}

class EncodingInstance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&b64encode>("b64encode").function<&b64decode>("b64decode");
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }
};

}  // namespace

// The instance keeps nothing of its own, so neither the lock nor the VU is needed here.
std::unique_ptr<Instance> EncodingModule::new_module_instance(JsLock&, VU&) {
  return std::make_unique<EncodingInstance>();
}

}  // namespace vexa::js::modules
