#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace vexa::base {

// One argument of format_message. It copies what it is given, so it never dangles.
class MessageArg {
 public:
  struct ErrorText {
    std::string message;
  };
  using List = std::shared_ptr<const std::vector<MessageArg>>;
  using Value = std::variant<std::string, bool, std::int64_t, std::uint64_t, double, Duration, ErrorText, List>;

  MessageArg(std::string_view text) : m_value(std::string(text)) {}
  MessageArg(const char* text) : m_value(std::string(text != nullptr ? text : "")) {}
  MessageArg(std::string text) : m_value(std::move(text)) {}
  MessageArg(char character) : m_value(std::string(1, character)) {}
  MessageArg(bool value) : m_value(value) {}
  template <std::signed_integral T>
  MessageArg(T value) : m_value(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) MessageArg(T value) : m_value(static_cast<std::uint64_t>(value)) {}
  MessageArg(double value) : m_value(value) {}
  template <typename Rep, typename Period>
  MessageArg(std::chrono::duration<Rep, Period> duration) : m_value(std::chrono::duration_cast<Duration>(duration)) {}
  MessageArg(const Error& error) : m_value(ErrorText{error.message()}) {}
  // Any list of printable elements; a text is not a list.
  template <std::ranges::input_range Range>
  requires(!std::convertible_to<const Range&, std::string_view> &&
           std::constructible_from<MessageArg, std::ranges::range_reference_t<const Range&>>)
      MessageArg(const Range& elements) {
    auto list = std::make_shared<std::vector<MessageArg>>();
    for (auto&& element : elements) list->emplace_back(element);
    m_value = List(std::move(list));
  }

  const Value& value() const { return m_value; }

 private:
  Value m_value;
};

// Renders printf-like verbs for user-facing texts:
//   %s text (an error's message), %d integer, %q double-quoted text with escapes,
//   %v default form (lists as "[3 7]", durations as "1m30s"), %w an error's message,
//   %T a type name given as text, %t a boolean, %f and %.2f fixed-point, %g a float, %% a percent.
// Width and the flags "-" and "0" pad. A verb without an argument renders "%!v(MISSING)", a verb
// that does not suit its argument "%!d(string=abc)"; extra arguments are ignored.
std::string format_message(std::string_view pattern, std::initializer_list<MessageArg> args);

template <typename... Args>
std::string format_message(std::string_view pattern, const Args&... args) {
  return format_message(pattern, std::initializer_list<MessageArg>{MessageArg(args)...});
}

// A double-quoted text: quotes, backslashes and control characters escaped ("\n", "\x01"),
// bytes that are not UTF-8 as "\xff", other UTF-8 kept as it is.
std::string quote_text(std::string_view text);

}  // namespace vexa::base
