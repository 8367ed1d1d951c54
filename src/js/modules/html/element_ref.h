#pragma once

#include <gumbo.h>

#include <memory>
#include <string>

#include "js/modules/html/html_document.h"

namespace vexa::js::modules::html {

// One node with what keeps it alive: its document (shared), and the base URL that URL attributes
// resolve against (empty: they are given as written).
struct ElementRef {
  std::shared_ptr<const HtmlDocument> document;
  const GumboNode* node = nullptr;
  std::string url;
};

}  // namespace vexa::js::modules::html
