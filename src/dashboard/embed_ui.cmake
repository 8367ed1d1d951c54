# Run at build time: bundles the dashboard page with esbuild when Node.js and the npm packages that
# scripts/setup installs are there, else takes the page without charts, and writes the files' bytes
# into the header OUTPUT as k_index_html and k_dashboard_js in namespace vexa::dashboard.
set(page "${SOURCE_DIR}/fallback.html")
set(script "")
if(NODE AND EXISTS "${NODE_MODULES}/esbuild/package.json" AND EXISTS "${NODE_MODULES}/uplot/package.json")
  execute_process(COMMAND "${NODE}" "${SOURCE_DIR}/build.mjs" "${WORK_DIR}" "${NODE_MODULES}"
                  RESULT_VARIABLE bundled)
  if(bundled EQUAL 0)
    set(page "${WORK_DIR}/index.html")
    set(script "${WORK_DIR}/dashboard.js")
  else()
    message(WARNING "Bundling the dashboard page failed; the page is built without charts")
  endif()
else()
  message(STATUS "Node.js or the dashboard's npm packages are missing (run scripts/setup); the page has no charts")
endif()

function(bytes_literal file variable)
  if(file STREQUAL "")
    set(${variable} "\"\"" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\"\n    \"" bytes "${bytes}")
  set(${variable} "\"${bytes}\"" PARENT_SCOPE)
endfunction()

bytes_literal("${page}" page_bytes)
bytes_literal("${script}" script_bytes)
file(WRITE "${OUTPUT}.partial"
  "// Generated at build time from src/dashboard/ui; edit those files instead.\n"
  "#pragma once\n\n"
  "#include <string_view>\n\n"
  "namespace vexa::dashboard {\n\n"
  "inline constexpr char k_index_html_bytes[] =\n    ${page_bytes};\n"
  "inline constexpr std::string_view k_index_html{k_index_html_bytes, sizeof k_index_html_bytes - 1};\n"
  "inline constexpr char k_dashboard_js_bytes[] =\n    ${script_bytes};\n"
  "inline constexpr std::string_view k_dashboard_js{k_dashboard_js_bytes, sizeof k_dashboard_js_bytes - 1};\n\n"
  "}  // namespace vexa::dashboard\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
