#pragma once

#include <string>
#include <string_view>

namespace vexa::output {

// Appends the text as a JSON string in double quotes. Bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal that reads back as the same double, in exponent form ("1e-05",
// "1.234567e+06") when the decimal exponent is below -4 or at least 6. JSON has no NaN or
// infinity: false, and nothing appended, for those.
bool append_json_number(std::string& out, double value);

}  // namespace vexa::output
