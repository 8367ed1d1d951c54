#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::http {

struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

// Header fields in the order they were set; a name may repeat. Names compare case-insensitively.
class HeaderList {
 public:
  HeaderList() = default;

  // Appends a field, keeping earlier fields of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of the name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The first value of the name, or nothing.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  std::vector<std::string> values(std::string_view name) const;

  const std::vector<HeaderField>& fields() const { return m_fields; }
  bool empty() const { return m_fields.empty(); }
  void reserve(std::size_t count) { m_fields.reserve(count); }
  void clear() { m_fields.clear(); }

  bool operator==(const HeaderList&) const = default;

 private:
  std::vector<HeaderField> m_fields;
};

// "content-type" -> "Content-Type": the canonical form of a header name (each dash-separated word
// capitalised, the rest lower case). A name with characters outside a token is returned unchanged.
std::string canonical_header_name(std::string_view name);

bool equals_ignoring_case(std::string_view left, std::string_view right);

}  // namespace vexa::http
