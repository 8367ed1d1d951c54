/*
 * Converts recorded headers, cookies and status lines into the forms a script reads. Each function
 * builds a new value from its arguments and keeps no state. The header tables group fields by
 * canonical name, so differently cased spellings of a name share one entry.
 */
#include "http/request_record.h"

namespace vexa::http {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// An empty result means the code is not listed; status_text_of() then falls back to the bare
// number.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

// Repeated names keep their values in the order sent: "a=1; b=2; a=3" gives a the values 1 and 3,
// and b the value 2.
std::map<std::string, std::vector<RequestCookie>> cookies_of_header(const std::vector<std::string>& cookie_values) {
  std::map<std::string, std::vector<RequestCookie>> cookies;
  for (const std::string& value : cookie_values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      const std::string_view pair = trim(rest.substr(0, end));
      // Without a closing ";" end is the whole length, and the cap stops the step from running
      // past it.
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t equals = pair.find('=');
      // "=x" has no name and is skipped. A pair without "=" passes, since equals is then npos: the
      // whole text becomes the name and the value stays empty.
      if (pair.empty() || equals == 0) continue;
      RequestCookie cookie;
      cookie.name = std::string(pair.substr(0, equals));
      if (equals != std::string_view::npos) cookie.value = std::string(pair.substr(equals + 1));
      cookies[cookie.name].push_back(std::move(cookie));
    }
  }
  return cookies;
}

std::map<std::string, std::vector<std::string>> header_table(const HeaderList& headers) {
  std::map<std::string, std::vector<std::string>> table;
  for (const HeaderField& field : headers.fields()) table[canonical_header_name(field.name)].push_back(field.value);
  return table;
}

std::map<std::string, std::string> joined_header_table(const HeaderList& headers) {
  std::map<std::string, std::string> table;
  for (const HeaderField& field : headers.fields()) {
    // A new name starts with an empty string, so the first value gets no separator. The test looks
    // at the text so far, not at a count: "" followed by "b" gives "b", while "a" followed by ""
    // gives "a, ".
    std::string& value = table[canonical_header_name(field.name)];
    if (!value.empty()) value += ", ";
    value += field.value;
  }
  return table;
}

std::string status_text_of(std::string_view status_line, int status) {
  std::string_view line = trim(status_line);
  const std::size_t space = line.find(' ');
  std::string_view rest = space == std::string_view::npos ? std::string_view() : trim(line.substr(space + 1));
  const std::string code = std::to_string(status);
  // "HTTP/1.1 404 Not Found" leaves "404 Not Found", which is returned with the server's own
  // wording. "HTTP/2 200" leaves just "200", no longer than the code, so the phrase comes from the
  // table: "200 OK".
  if (rest.size() > code.size() && rest.starts_with(code)) return std::string(rest);
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? code : code + " " + std::string(phrase);
}

}  // namespace vexa::http
