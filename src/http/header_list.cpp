/*
 * Keeps header fields in a vector and finds them by a linear scan that ignores ASCII case. Lookup
 * and removal share one comparison, so they agree on which names are the same. Names are stored as
 * given: the list does not canonicalise them, so a caller that wants the canonical spelling
 * converts the name itself. That conversion runs on tables built at compile time.
 */
#include "http/header_list.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vexa::http {

namespace {
// Only ASCII letters change ('A' is 65, 'a' is 97), whatever the locale; other bytes pass through.
constexpr char lower(char character) {
  return (character >= 'A' && character <= 'Z') ? static_cast<char>(character + 32) : character;
}
constexpr char upper(char character) {
  return (character >= 'a' && character <= 'z') ? static_cast<char>(character - 32) : character;
}

// Every response header name passes through here, so the test is one table lookup.
constexpr std::array<bool, 256> k_token_characters = [] {
  std::array<bool, 256> table{};
  for (int character = 0; character < 256; ++character) {
    table[character] = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                       (character >= '0' && character <= '9');
  }
  // The cast matters where char is signed: a negative value would index outside the table.
  for (char character : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(character)] = true;
  return table;
}();

constexpr std::array<char, 256> case_table(bool upper_case) {
  std::array<char, 256> table{};
  for (int character = 0; character < 256; ++character) {
    const auto as_char = static_cast<char>(character);
    table[character] = upper_case ? upper(as_char) : lower(as_char);
  }
  return table;
}
constexpr std::array<char, 256> k_upper_case = case_table(true);
constexpr std::array<char, 256> k_lower_case = case_table(false);
}  // namespace

// The size check must come first, because std::equal reads as many characters from right as left
// has.
bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

void HeaderList::add(std::string name, std::string value) { m_fields.push_back({std::move(name), std::move(value)}); }

// The new field goes to the end, not to the old one's place: setting B in A, B, C gives A, C, B.
// The removal must precede the add, which would otherwise lose its own field, and which moves the
// name away.
void HeaderList::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(m_fields, [&](const HeaderField& field) { return equals_ignoring_case(field.name, name); });
}

// The view points into the stored field, so it holds only until the list is changed or destroyed.
std::optional<std::string_view> HeaderList::find(std::string_view name) const {
  for (const HeaderField& field : m_fields)
    if (equals_ignoring_case(field.name, name)) return field.value;
  return std::nullopt;
}

std::vector<std::string> HeaderList::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const HeaderField& field : m_fields)
    if (equals_ignoring_case(field.name, name)) found.push_back(field.value);
  return found;
}

std::string canonical_header_name(std::string_view name) {
  // One pass over a copy of the name (every response header's goes through here); a name with a
  // character outside the token set is kept exactly as it came.
  std::string canonical(name);
  bool start_of_word = true;
  for (char& character : canonical) {
    const auto byte = static_cast<unsigned char>(character);
    // The original is returned because the copy may already be partly recased: "content type"
    // stops at the space, after "Content" was written.
    if (!k_token_characters[byte]) return std::string(name);
    character = start_of_word ? k_upper_case[byte] : k_lower_case[byte];
    // A dash starts a new word, so "x-request-ID" becomes "X-Request-Id".
    start_of_word = character == '-';
  }
  return canonical;
}

}  // namespace vexa::http
