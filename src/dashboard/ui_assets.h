#pragma once

#include <optional>
#include <string_view>

namespace vexa::dashboard {

// One file of the dashboard page, embedded at build time.
struct UiAsset {
  std::string_view content_type;
  std::string_view bytes;
};

// The page's file at a path below "/ui/" ("" is the page itself); nothing for an unknown path.
std::optional<UiAsset> find_ui_asset(std::string_view path);
// The report page: the dashboard with its script inlined and an empty data tag.
std::string_view report_page();

}  // namespace vexa::dashboard
