/*
 * Encodes form fields as request bodies, either URL-encoded or multipart, and makes the random
 * boundary that the multipart form needs. Both encoders append to one string and pair it with the
 * matching Content-Type; the multipart one repeats the caller's boundary there.
 */
#include "js/modules/http/form_body.h"

#include <algorithm>
#include <array>

#include "js/engine/module_helpers.h"

namespace vexa::js::modules::http {

namespace {

constexpr std::string_view k_hex_digits = "0123456789ABCDEF";

void append_query_escaped(std::string& out, std::string_view text) {
  for (const char character : text) {
    // A plain char may be negative, which would spoil the range tests and the index into the hex
    // digits.
    const auto byte = static_cast<unsigned char>(character);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '_' || byte == '.' || byte == '~') {
      out += character;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high half of the byte comes first: '/' is 0x2F and becomes %2F. Text is escaped byte
      // by byte, so a two-byte UTF-8 character gives two such groups.
      out += k_hex_digits[byte >> 4];
      out += k_hex_digits[byte & 0x0f];
    }
  }
}

std::string escape_quotes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    if (character == '\\' || character == '"') escaped += '\\';
    escaped += character;
  }
  return escaped;
}

}  // namespace

FormBody encode_url_form(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  FormBody body{{}, "application/x-www-form-urlencoded"};
  for (const auto& [key, value] : pairs) {
    // Even an empty key and value leave a "=", so the content is empty only before the first pair.
    if (!body.content.empty()) body.content += '&';
    append_query_escaped(body.content, key);
    body.content += '=';
    append_query_escaped(body.content, value);
  }
  return body;
}

FormBody encode_multipart_form(const std::vector<MultipartPart>& parts, std::string_view boundary) {
  FormBody body{{}, "multipart/form-data; boundary=" + std::string(boundary)};
  std::string& out = body.content;
  for (const MultipartPart& part : parts) {
    // The line break before a delimiter belongs to the delimiter, not to the content ahead of it;
    // the first one has nothing to end.
    out += out.empty() ? "--" : "\r\n--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += escape_quotes(part.name);
    out += '"';
    if (part.is_file) {
      out += "; filename=\"";
      out += escape_quotes(part.filename);
      out += "\"\r\nContent-Type: ";
      out += part.content_type;
    }
    out += "\r\n\r\n";
    out.append(reinterpret_cast<const char*>(part.content.data()), part.content.size());
  }
  // Without parts the body is just the closing delimiter, "--B--" and a line break for boundary B.
  out += out.empty() ? "--" : "\r\n--";
  out += boundary;
  out += "--\r\n";
  return body;
}

base::Result<std::string> new_multipart_boundary() {
  std::array<std::uint8_t, 30> random{};
  // A failed read is passed on, so no boundary is made from the zeroed array.
  if (auto read = read_os_entropy(random); !read) return base::fail(read.error());
  std::string boundary;
  boundary.reserve(random.size() * 2);
  constexpr std::string_view lower_hex = "0123456789abcdef";
  for (const std::uint8_t byte : random) {
    boundary += lower_hex[byte >> 4];
    boundary += lower_hex[byte & 0x0f];
  }
  return boundary;
}

}  // namespace vexa::js::modules::http
