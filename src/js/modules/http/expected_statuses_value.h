#pragma once

#include <utility>

#include "http/http_request.h"
#include "js/engine/binding.h"

namespace vexa::js::modules::http {

// The script object http.expectedStatuses() gives, holding the rule a response callback applies.
class ExpectedStatusesValue {
 public:
  explicit ExpectedStatusesValue(vexa::http::ExpectedStatuses rule) : m_rule(std::move(rule)) {}
  const vexa::http::ExpectedStatuses& rule() const { return m_rule; }

  static void bind(ClassBuilder<ExpectedStatusesValue>& builder) { builder.name("ExpectedStatuses"); }

 private:
  vexa::http::ExpectedStatuses m_rule;
};

// http.expectedStatuses(...): integers and {min, max} objects, with the module's error texts.
base::Result<v8::Local<v8::Value>> expected_statuses(JsLock& js, const Arguments& arguments);

}  // namespace vexa::js::modules::http
