/*
 * Hands out the dashboard's embedded page and script by path, and builds, on first use, a
 * one-document form of the page with the script written into it.
 */
#include "dashboard/ui_assets.h"

#include <string>

#include "dashboard/ui_bundle.h"

namespace vexa::dashboard {

namespace {

// Must match the tag in the page byte for byte, or report_page leaves the page unchanged.
constexpr std::string_view k_script_tag = R"(<script src="dashboard.js"></script>)";

}  // namespace

std::optional<UiAsset> find_ui_asset(std::string_view path) {
  if (path.empty() || path == "index.html") return UiAsset{"text/html; charset=utf-8", k_index_html};
  // An empty script counts as an unknown path.
  if (path == "dashboard.js" && !k_dashboard_js.empty()) {
    return UiAsset{"text/javascript; charset=utf-8", k_dashboard_js};
  }
  return std::nullopt;
}

std::string_view report_page() {
  // The page with its script inlined, so that the report needs nothing but itself.
  static const std::string page = [] {
    std::string text(k_index_html);
    if (const auto tag = text.find(k_script_tag); tag != std::string::npos) {
      text.replace(tag, k_script_tag.size(), "<script>" + std::string(k_dashboard_js) + "</script>");
    }
    return text;
  }();
  return page;
}

}  // namespace vexa::dashboard
