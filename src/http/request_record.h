#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/header_list.h"
#include "http/http_response.h"

namespace vexa::http {

// The cookies of "Cookie" header values ("a=1; b=2"), by name.
std::map<std::string, std::vector<RequestCookie>> cookies_of_header(const std::vector<std::string>& cookie_values);

// Header fields as a table from name to its values, in order.
std::map<std::string, std::vector<std::string>> header_table(const HeaderList& headers);

// Header fields as a table from name to its values joined with ", ".
std::map<std::string, std::string> joined_header_table(const HeaderList& headers);

// "200 OK" from a status line ("HTTP/1.1 200 OK"); the standard reason phrase when the line has
// none (HTTP/2 status lines never do).
std::string status_text_of(std::string_view status_line, int status);

}  // namespace vexa::http
