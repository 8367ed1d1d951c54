/*
 * Makes HTML parsing callable from scripts: a module instance exports one native function, which
 * parses its text into a shared document and hands that document over to a new selection, or
 * passes the parser's error on as its own failure.
 */
#include "js/modules/html/html_module.h"

#include <string>

#include "js/engine/binding.h"
#include "js/modules/html/html_document.h"
#include "js/modules/html/selection.h"

namespace vexa::js::modules {

namespace {

base::Result<std::shared_ptr<html::Selection>> parse_html(std::string text) {
  auto document = html::HtmlDocument::parse(text);
  if (!document) return base::fail(document.error());
  return html::document_selection(std::move(*document), "");
}

class HtmlInstance final : public Instance {
 public:
  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&parse_html>("parseHTML");
    return builder.build(js);
  }
};

}  // namespace

std::unique_ptr<Instance> HtmlModule::new_module_instance(JsLock&, VU&) { return std::make_unique<HtmlInstance>(); }

}  // namespace vexa::js::modules
