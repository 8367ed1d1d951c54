/*
 * Gives a VU its cookie jar, emptying it at the first call of a new iteration.
 */
#include "js/modules/http/vu_cookie_jar.h"

namespace vexa::js::modules::http {

const std::shared_ptr<vexa::http::CookieJar>& vu_cookie_jar(VuState& state) {
  constexpr std::int64_t k_no_iteration = -1;
  if (!state.cookie_jar) state.cookie_jar = std::make_shared<vexa::http::CookieJar>();
  if (state.iteration != state.cookie_jar_iteration) {
    // A remembered -1 means no iteration used the jar yet, so its cookies are kept.
    if (state.cookie_jar_iteration != k_no_iteration && !state.options.no_cookies_reset.value())
      state.cookie_jar->clear();
    state.cookie_jar_iteration = state.iteration;
  }
  return state.cookie_jar;
}

}  // namespace vexa::js::modules::http
