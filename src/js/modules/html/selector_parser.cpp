/*
 * Turns the text of a CSS selector into a shared, constant SelectorList, or into an error that
 * quotes the text and gives a position. A SelectorParser makes one forward pass by recursive
 * descent, from list to complex selector to compound to its conditions, with m_at as the cursor
 * its methods share. A parsing method expects the cursor at the start of its part and leaves it
 * behind that part on success; the first error ends the parse. Functional pseudo-classes such as
 * :not() and :has() recurse into lists with a growing depth. The arithmetic for an+b positions,
 * which the matcher calls, is here too.
 */
#include "js/modules/html/selector_parser.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/message_format.h"

namespace vexa::js::modules::html {

namespace {

// Functional pseudo-classes nest selector lists; past this depth a selector is refused rather
// than matched with a cost that grows with every level.
constexpr int k_max_nesting = 16;

bool is_blank(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f';
}
bool is_hex_digit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
         (character >= 'A' && character <= 'F');
}
// Bytes from 0x80 on count as name characters, so UTF-8 sequences pass through a name whole
// without being decoded. The cast matters where char is signed.
bool is_name_start(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') || character == '_' ||
         static_cast<unsigned char>(character) >= 0x80;
}
bool is_name_character(char character) {
  return is_name_start(character) || (character >= '0' && character <= '9') || character == '-';
}

std::string lower_ascii(std::string text) {
  for (char& character : text)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  return text;
}

// Zero, surrogates and values above 0x10FFFF become U+FFFD. The ranges give one to four bytes:
// U+00E9 becomes 0xC3 0xA9, as 0xE9 >> 6 is 3 and its low six bits are 0x29.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point == 0 || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

class SelectorParser {
 public:
  // Keeps a view, so the text must outlive the parser; the list it makes holds copies of names and
  // values.
  explicit SelectorParser(std::string_view text) : m_text(text) {}

  base::Result<std::shared_ptr<const SelectorList>> parse_all() {
    auto list = parse_list(/*relative=*/false, 0);
    if (!list) return base::fail(list.error());
    skip_blanks();
    // What can be left here is a ")" without its opening one, as in "a)", where parse_complex()
    // stops.
    if (!at_end()) return base::fail(failure("unexpected character"));
    return list;
  }

 private:
  // The position is m_at plus one at the time of the call, counted in bytes, so it depends on how
  // far the cursor has moved when a check fails.
  base::Error failure(std::string_view reason) const {
    return base::Error(base::format_message("invalid CSS selector %q: %s at character %d", std::string(m_text),
                                            std::string(reason), static_cast<std::int64_t>(m_at + 1)));
  }

  bool at_end() const { return m_at >= m_text.size(); }
  // Gives '\0' past the end, so lookahead needs no bounds check.
  char peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }
  bool skip_blanks() {
    const std::size_t start = m_at;
    while (!at_end() && is_blank(peek())) ++m_at;
    return m_at != start;
  }

  // A backslash at the end of the text or before a line break starts no escape.
  bool starts_escape(std::size_t ahead = 0) const {
    return peek(ahead) == '\\' && m_at + ahead + 1 < m_text.size() && peek(ahead + 1) != '\n';
  }
  // A leading digit is refused, and a "-" needs a name start, a second "-" or an escape after it:
  // "-a" and "--a" are names, "-1" is not.
  bool starts_identifier() const {
    if (is_name_start(peek()) || starts_escape()) return true;
    if (peek() == '-') return is_name_start(peek(1)) || peek(1) == '-' || starts_escape(1);
    return false;
  }

  // After the backslash.
  void read_escape(std::string& out) {
    // One blank after the digits is swallowed as their end, so "\31 a" reads as "1a", while "\31a"
    // is the single code point 0x31A.
    if (is_hex_digit(peek())) {
      std::uint32_t code_point = 0;
      for (int digits = 0; digits < 6 && is_hex_digit(peek()); ++digits) {
        const char digit = peek();
        code_point = code_point * 16 + static_cast<std::uint32_t>(digit <= '9'   ? digit - '0'
                                                                  : digit <= 'F' ? digit - 'A' + 10
                                                                                 : digit - 'a' + 10);
        ++m_at;
      }
      if (is_blank(peek())) ++m_at;
      append_utf8(out, code_point);
      return;
    }
    // Other escaped characters stand for themselves, so "a\.b" is one name with a dot in it. Of a
    // UTF-8 character this takes the first byte, and the caller's loop adds the rest.
    out += peek();
    ++m_at;
  }

  // Does not check how a name starts and may return an empty string, so callers ask
  // starts_identifier() first.
  std::string read_identifier() {
    std::string name;
    while (!at_end()) {
      if (starts_escape()) {
        ++m_at;
        read_escape(name);
      } else if (is_name_character(peek())) {
        name += peek();
        ++m_at;
      } else {
        break;
      }
    }
    return name;
  }

  base::Result<std::string> read_string() {
    const char quote = peek();
    ++m_at;
    std::string value;
    while (true) {
      if (at_end()) return base::fail(failure("unterminated string"));
      const char character = peek();
      if (character == quote) {
        ++m_at;
        return value;
      }
      if (character == '\n') return base::fail(failure("line break in a string"));
      if (character == '\\') {
        ++m_at;
        if (at_end()) continue;
        // An escaped line break continues the string on the next line and adds nothing to the
        // value.
        if (peek() == '\n') {
          ++m_at;
          continue;
        }
        read_escape(value);
        continue;
      }
      value += character;
      ++m_at;
    }
  }

  base::Result<std::shared_ptr<const SelectorList>> parse_list(bool relative, int depth) {
    // The top list has depth 0, so sixteen nested levels pass and the seventeenth fails. The limit
    // also bounds the recursion of the parser itself.
    if (depth > k_max_nesting) return base::fail(failure("selectors nested too deeply"));
    auto list = std::make_shared<SelectorList>();
    while (true) {
      skip_blanks();
      // An empty entry fails in parse_compound(), so "a,,b" and "a," are errors, and a finished
      // list has at least one selector.
      auto complex = parse_complex(relative, depth);
      if (!complex) return base::fail(complex.error());
      list->selectors.push_back(std::move(*complex));
      skip_blanks();
      if (peek() != ',') break;
      ++m_at;
    }
    return std::shared_ptr<const SelectorList>(std::move(list));
  }

  static std::optional<Combinator> combinator_of(char character) {
    switch (character) {
      case '>': return Combinator::child;
      case '+': return Combinator::next_sibling;
      case '~': return Combinator::subsequent_sibling;
      default: return std::nullopt;
    }
  }

  base::Result<ComplexSelector> parse_complex(bool relative, int depth) {
    ComplexSelector complex;
    if (relative) {
      // Without a written combinator a :has() argument is about descendants: ":has(a)" keeps
      // descendant and ":has(> a)" puts child here. For other lists leading stays unset, by which
      // the matcher knows that there is no anchor to check.
      complex.leading = Combinator::descendant;
      if (auto given = combinator_of(peek())) {
        complex.leading = *given;
        ++m_at;
        skip_blanks();
      }
    }
    // Adds compounds and combinators in turn, so a finished selector has one combinator fewer than
    // compounds; the matcher's indexing relies on it. After a combinator the loop must find
    // another compound, so "a >" fails.
    while (true) {
      auto compound = parse_compound(depth);
      if (!compound) return base::fail(compound.error());
      complex.compounds.push_back(std::move(*compound));
      // Whether a blank was skipped has to be kept, as it is a combinator itself when no written
      // one follows: "a b" gives descendant, "a > b" gives child, and "a , b" ends the selector.
      const bool blank = skip_blanks();
      if (at_end() || peek() == ',' || peek() == ')') return complex;
      if (auto given = combinator_of(peek())) {
        ++m_at;
        skip_blanks();
        complex.combinators.push_back(*given);
      } else if (blank) {
        complex.combinators.push_back(Combinator::descendant);
      } else {
        return base::fail(failure("unexpected character"));
      }
    }
  }

  base::Result<CompoundSelector> parse_compound(int depth) {
    CompoundSelector compound;
    // Tells "*" apart from nothing: both leave type_name empty, but nothing at all is an error.
    bool empty = true;
    if (peek() == '*') {
      ++m_at;
      empty = false;
    } else if (starts_identifier()) {
      compound.type_name = lower_ascii(read_identifier());
      compound.type_tag = gumbo_tagn_enum(compound.type_name.data(), static_cast<unsigned>(compound.type_name.size()));
      empty = false;
    }
    if (peek() == '|') return base::fail(failure("namespaces are not supported"));
    while (!at_end()) {
      const char character = peek();
      if (character == '#') {
        ++m_at;
        if (!starts_identifier()) return base::fail(failure("expected a name after \"#\""));
        compound.ids.push_back(read_identifier());
      } else if (character == '.') {
        ++m_at;
        if (!starts_identifier()) return base::fail(failure("expected a name after \".\""));
        compound.classes.push_back(read_identifier());
      } else if (character == '[') {
        auto test = parse_attribute();
        if (!test) return base::fail(test.error());
        compound.attributes.push_back(std::move(*test));
      } else if (character == ':') {
        auto test = parse_pseudo_class(depth);
        if (!test) return base::fail(test.error());
        compound.pseudo_classes.push_back(std::move(*test));
      } else {
        break;
      }
      empty = false;
    }
    if (empty) return base::fail(failure(at_end() ? "expected a selector" : "unexpected character"));
    return compound;
  }

  base::Result<AttributeTest> parse_attribute() {
    ++m_at;  // '['
    skip_blanks();
    if (!starts_identifier()) return base::fail(failure("expected an attribute name"));
    AttributeTest test;
    test.name = lower_ascii(read_identifier());
    skip_blanks();
    // A "|" directly before "=" belongs to the "|=" operator.
    if (peek() == '|' && peek(1) != '=') return base::fail(failure("namespaces are not supported"));
    if (peek() == ']') {
      ++m_at;
      return test;
    }
    switch (peek()) {
      case '=': test.op = AttributeOperator::equals; break;
      case '~': test.op = AttributeOperator::includes; break;
      case '|': test.op = AttributeOperator::dash_match; break;
      case '^': test.op = AttributeOperator::prefix; break;
      case '$': test.op = AttributeOperator::suffix; break;
      case '*': test.op = AttributeOperator::substring; break;
      default: return base::fail(failure("expected an attribute operator or \"]\""));
    }
    ++m_at;
    if (test.op != AttributeOperator::equals) {
      if (peek() != '=') return base::fail(failure("expected \"=\""));
      ++m_at;
    }
    skip_blanks();
    if (peek() == '"' || peek() == '\'') {
      auto value = read_string();
      if (!value) return base::fail(value.error());
      test.value = std::move(*value);
    } else if (starts_identifier()) {
      // An unquoted value has to be an identifier, so [size=3] fails and [size="3"] is needed.
      test.value = read_identifier();
    } else {
      return base::fail(failure("expected an attribute value"));
    }
    skip_blanks();
    // [type="a"i] works without a blank, but in [type=a i] the blank is needed, or the i would
    // join the value.
    if (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') {
      test.case_rule = (peek() == 'i' || peek() == 'I') ? CaseRule::ignore_case : CaseRule::exact_case;
      ++m_at;
      skip_blanks();
    }
    if (peek() != ']') return base::fail(failure("expected \"]\""));
    ++m_at;
    return test;
  }

  base::Result<NthPattern> parse_nth() {
    // The argument of these pseudo-classes holds no parentheses, so it is cut out up to the next
    // ")". The cursor moves after the argument has been understood, so an error points at its
    // start.
    const std::size_t close = m_text.find(')', m_at);
    if (close == std::string_view::npos) return base::fail(failure("expected \")\""));
    std::string argument;
    for (std::size_t at = m_at; at < close; ++at) argument += m_text[at];
    auto pattern = parse_nth_text(lower_ascii(argument));
    if (!pattern) return base::fail(failure("invalid an+b argument"));
    m_at = close + 1;
    return *pattern;
  }

  // "odd", "even", "b", "an", "an+b" with blanks allowed only around the sign before b.
  static std::optional<NthPattern> parse_nth_text(const std::string& raw) {
    std::size_t start = 0;
    std::size_t end = raw.size();
    while (start < end && is_blank(raw[start])) ++start;
    while (end > start && is_blank(raw[end - 1])) --end;
    const std::string text = raw.substr(start, end - start);
    if (text == "odd") return NthPattern{2, 1};
    if (text == "even") return NthPattern{2, 0};
    std::size_t at = 0;
    auto read_number = [&](std::int64_t& number) {
      const std::size_t first = at;
      number = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Checked before each further digit, so the number stays near ten billion at most, far
        // from overflow. On refusal at still stands on a digit, which makes the checks after the
        // call fail.
        if (number > 1'000'000'000) return false;
        number = number * 10 + (text[at] - '0');
        ++at;
      }
      return at > first;
    };
    std::int64_t sign = 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      sign = text[at] == '-' ? -1 : 1;
      ++at;
    }
    std::int64_t number = 0;
    const bool has_number = read_number(number);
    // A number alone is a fixed position: "3" becomes step 0, offset 3. A lone sign fails.
    if (at == text.size()) {
      if (!has_number) return std::nullopt;
      return NthPattern{0, sign * number};
    }
    if (text[at] != 'n') return std::nullopt;
    ++at;
    // A bare n counts as 1n, so "-n+3" gives step -1 and, further down, offset 3.
    NthPattern pattern{sign * (has_number ? number : 1), 0};
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at == text.size()) return pattern;
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    const std::int64_t offset_sign = text[at] == '-' ? -1 : 1;
    ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
    if (!read_number(number) || at != text.size()) return std::nullopt;
    pattern.offset = offset_sign * number;
    return pattern;
  }

  base::Result<PseudoClassTest> parse_pseudo_class(int depth) {
    ++m_at;  // ':'
    if (peek() == ':') return base::fail(failure("pseudo-elements are not supported"));
    if (!starts_identifier()) return base::fail(failure("expected a pseudo-class name"));
    const std::string name = lower_ascii(read_identifier());
    PseudoClassTest test;
    // The parenthesis must follow the name directly. With it the name is looked up among the
    // functional ones alone, so ":root()" is unknown, and so is ":not" without it.
    if (peek() == '(') {
      ++m_at;
      skip_blanks();
      if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
        test.kind = name == "nth-child"        ? PseudoClass::nth_child
                    : name == "nth-last-child" ? PseudoClass::nth_last_child
                    : name == "nth-of-type"    ? PseudoClass::nth_of_type
                                               : PseudoClass::nth_last_of_type;
        auto pattern = parse_nth();
        if (!pattern) return base::fail(pattern.error());
        test.nth = *pattern;
        return test;
      }
      if (name == "not" || name == "is" || name == "where" || name == "matches" || name == "has") {
        test.kind = name == "not"   ? PseudoClass::not_matching
                    : name == "has" ? PseudoClass::has
                                    : PseudoClass::matches_any;
        auto list = parse_list(/*relative=*/name == "has", depth + 1);
        if (!list) return base::fail(list.error());
        skip_blanks();
        if (peek() != ')') return base::fail(failure("expected \")\""));
        ++m_at;
        test.arguments = std::move(*list);
        return test;
      }
      return base::fail(failure(base::format_message("unknown pseudo-class %q", ":" + name + "()")));
    }
    struct Named {
      std::string_view name;
      PseudoClass kind;
    };
    static constexpr Named k_simple[] = {
        {"root", PseudoClass::root},
        {"empty", PseudoClass::empty},
        {"first-child", PseudoClass::first_child},
        {"last-child", PseudoClass::last_child},
        {"only-child", PseudoClass::only_child},
        {"first-of-type", PseudoClass::first_of_type},
        {"last-of-type", PseudoClass::last_of_type},
        {"only-of-type", PseudoClass::only_of_type},
        {"checked", PseudoClass::checked},
        {"disabled", PseudoClass::disabled},
        {"enabled", PseudoClass::enabled},
        {"required", PseudoClass::required},
        {"optional", PseudoClass::optional},
        {"link", PseudoClass::link},
        {"any-link", PseudoClass::link},
    };
    for (const Named& entry : k_simple) {
      if (entry.name == name) {
        test.kind = entry.kind;
        return test;
      }
    }
    return base::fail(failure(base::format_message("unknown pseudo-class %q", ":" + name)));
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

}  // namespace

// Step 0 goes first, as it would divide by zero below. For "-n+3", position 2 gives distance -1
// and -1 / -1 = 1, a match; position 4 gives 1 / -1 = -1, none. So it takes the first three
// positions.
bool NthPattern::matches(std::int64_t position) const {
  if (step == 0) return position == offset;
  const std::int64_t distance = position - offset;
  if (distance % step != 0) return false;
  return distance / step >= 0;
}

base::Result<std::shared_ptr<const SelectorList>> parse_selector(std::string_view text) {
  return SelectorParser(text).parse_all();
}

}  // namespace vexa::js::modules::html
