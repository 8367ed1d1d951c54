#pragma once

#include <memory>

#include "http/cookie_jar.h"
#include "js/run/vu_state.h"

namespace vexa::js::modules::http {

// The VU's own cookie jar, made on first use and emptied when a new iteration began unless the
// test keeps cookies ("noCookiesReset"). Call it on the VU's task only.
const std::shared_ptr<vexa::http::CookieJar>& vu_cookie_jar(VuState& state);

}  // namespace vexa::js::modules::http
