#pragma once

#include <string>
#include <string_view>

namespace vexa::js {

// Where the summary wrapper takes the summary library.
inline constexpr std::string_view k_summary_code_marker = "/*JSLIB_SUMMARY_CODE*/";

// The built-in text renderer for the report object: defines `textSummary(report, options)` and
// `humanizeValue(value, metric, timeUnit)` in the scope it is placed in.
const std::string& summary_library_code();
// The renderer for the older data object (used when the summary output is disabled), with the
// same two functions.
const std::string& legacy_summary_library_code();
// The wrapper script: it evaluates to a function (handleSummary's result, export path, data,
// report, options) that falls back to the text report and adds the export file.
std::string_view summary_wrapper_code();
// The wrapper with a library in place of its marker.
std::string summary_wrapper_with(std::string_view library);

}  // namespace vexa::js
