# Run at build time by vexa_embed_text: writes the bytes of INPUT into the C++ header OUTPUT as
# `inline constexpr std::string_view NAME` in NAMESPACE. Every byte as a \x escape rather than a raw
# string literal, so any text (a ")" before a quote, CR LF line ends, NUL) comes out exactly as it is.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
# Sixteen bytes a line, as adjacent literals.
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 16 line)
string(REGEX REPLACE "(${line})" "\\1\"\n    \"" bytes "${bytes}")
file(RELATIVE_PATH source "${SOURCE_DIR}" "${INPUT}")
file(WRITE "${OUTPUT}"
  "// Generated at build time from ${source}; edit that file instead.\n"
  "#pragma once\n\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "inline constexpr char ${NAME}_bytes[] =\n    \"${bytes}\";\n"
  "inline constexpr std::string_view ${NAME}{${NAME}_bytes, sizeof ${NAME}_bytes - 1};\n\n"
  "}  // namespace ${NAMESPACE}\n")
