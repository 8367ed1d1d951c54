#pragma once

#include <memory>

#include "js/engine/module.h"

namespace vexa::js::modules {

// "vexa/html": parseHTML(text) gives a Selection of the parsed document, with CSS selectors and
// the element objects of the HTML element interfaces.
class HtmlModule final : public Module {
 public:
  std::unique_ptr<Instance> new_module_instance(JsLock& js, VU& vu) override;
};

}  // namespace vexa::js::modules
