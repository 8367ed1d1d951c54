/*
 * Reads optional values from JSON, with one specialization for each supported type. Null becomes
 * an unspecified value, and a value of the wrong type becomes an error instead of being converted.
 * The boolean, integer and text readers word that error through not_valid, while the duration
 * reader passes on the one from duration_from_json.
 */
#include "base/nullable.h"

#include <limits>

#include "base/json.h"
#include "base/message_format.h"

namespace vexa::base {
namespace {

std::unexpected<Error> not_valid(const nlohmann::json& value, std::string_view kind) {
  return fail(format_message("'%s' is not a valid %s value", {dump_json(value), kind}));
}

}  // namespace

template <>
Result<NullBool> nullable_from_json<bool>(const nlohmann::json& value) {
  if (value.is_null()) return NullBool();
  if (!value.is_boolean()) return not_valid(value, "boolean");
  return NullBool::of(value.get<bool>());
}

template <>
Result<NullInt> nullable_from_json<std::int64_t>(const nlohmann::json& value) {
  if (value.is_null()) return NullInt();
  // Must come before the general integer test, which accepts unsigned numbers too. Without the
  // range check, 9223372036854775808 would turn negative in the cast.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return not_valid(value, "integer");
    }
    return NullInt::of(static_cast<std::int64_t>(number));
  }
  // A float such as 1.0 is refused too: the document did not write an integer.
  if (!value.is_number_integer()) return not_valid(value, "integer");
  return NullInt::of(value.get<std::int64_t>());
}

template <>
Result<NullString> nullable_from_json<std::string>(const nlohmann::json& value) {
  if (value.is_null()) return NullString();
  if (!value.is_string()) return not_valid(value, "text");
  return NullString::of(value.get<std::string>());
}

template <>
Result<NullDuration> nullable_from_json<Duration>(const nlohmann::json& value) {
  if (value.is_null()) return NullDuration();
  Result<Duration> duration = duration_from_json(value);
  if (!duration) return std::unexpected(std::move(duration.error()));
  return NullDuration::of(*duration);
}

}  // namespace vexa::base
