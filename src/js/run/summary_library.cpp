/*
 * Assembles the JavaScript of the summary from the embedded sources, with the shared part placed
 * ahead of either library.
 */
#include "js/run/summary_library.h"

#include "js/run/legacy_summary_library.js.h"
#include "js/run/summary_library.js.h"
#include "js/run/summary_shared.js.h"
#include "js/run/summary_wrapper.js.h"

namespace vexa::js {

// The JavaScript lives in the .js files beside this one; the build embeds their bytes.

const std::string& summary_library_code() {
  // Joined once, on the first call; the static lets callers keep the reference or a pointer to it.
  static const std::string code =
      std::string(embedded::k_summary_shared_js) + std::string(embedded::k_summary_library_js);
  return code;
}

const std::string& legacy_summary_library_code() {
  static const std::string code =
      std::string(embedded::k_summary_shared_js) + std::string(embedded::k_legacy_summary_library_js);
  return code;
}

std::string_view summary_wrapper_code() { return embedded::k_summary_wrapper_js; }

std::string summary_wrapper_with(std::string_view library) {
  std::string code(embedded::k_summary_wrapper_js);
  // Only the first marker is replaced, and the inserted library is not searched again. Without a
  // marker the wrapper comes back unchanged.
  const auto marker = code.find(k_summary_code_marker);
  if (marker != std::string::npos) code.replace(marker, k_summary_code_marker.size(), library);
  return code;
}

}  // namespace vexa::js
