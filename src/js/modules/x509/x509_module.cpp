/*
 * Gives scripts four certificate readers as named exports. A call passes its PEM text to the
 * reader bound to that name and turns the resulting JSON record into a script value, while a
 * reader's error goes back to the binding.
 */
#include "js/modules/x509/x509_module.h"

#include <string>

#include "js/engine/binding.h"
#include "js/modules/http/json_script_value.h"
#include "js/modules/x509/certificate_fields.h"

namespace vexa::js::modules {

namespace {

using Reader = base::Result<base::OrderedJson> (*)(std::string_view);

// With the reader as a template argument, each instantiation is a separate plain function that can
// be bound without captured state.
template <Reader Read>
base::Result<v8::Local<v8::Value>> read_certificate(JsLock& js, std::string pem) {
  auto record = Read(pem);
  if (!record) return base::fail(record.error());
  v8::Local<v8::Value> value;
  // An empty handle means the conversion threw inside V8, so the error only points at that
  // exception.
  if (!http::json_to_script_value(js, *record).ToLocal(&value)) return base::fail(exception_pending());
  return value;
}

class X509Instance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&read_certificate<&x509::parse_certificate>>("parse")
        .function<&read_certificate<&x509::certificate_alt_names>>("getAltNames")
        .function<&read_certificate<&x509::certificate_issuer>>("getIssuer")
        .function<&read_certificate<&x509::certificate_subject>>("getSubject");
    Exports exports = builder.build(js);
    // The module has named exports only.
    exports.default_export.Clear();
    return exports;
  }
};

}  // namespace

std::unique_ptr<Instance> X509Module::new_module_instance(JsLock&, VU&) { return std::make_unique<X509Instance>(); }

}  // namespace vexa::js::modules
