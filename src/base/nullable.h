#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "base/duration.h"
#include "base/error.h"

namespace vexa::base {

// A value plus a mark saying whether some configuration layer specified it. An unspecified value
// still carries a value (its default), but merging never lets it override anything.
template <typename T>
class Nullable {
 public:
  // Unspecified, carrying T's default value.
  Nullable() = default;

  static Nullable unset(T default_value = T{}) {
    Nullable nullable;
    nullable.m_value = std::move(default_value);
    return nullable;
  }
  static Nullable of(T value) {
    Nullable nullable;
    nullable.m_value = std::move(value);
    nullable.m_valid = true;
    return nullable;
  }

  bool valid() const { return m_valid; }
  // The value, specified or default.
  const T& value() const { return m_value; }
  // The value when specified, else the fallback (ignoring the carried default).
  T value_or(T fallback) const { return m_valid ? m_value : std::move(fallback); }

  // Merging a higher-precedence layer: its value wins only when that layer specified it.
  void override_with(const Nullable& higher) {
    if (higher.m_valid) *this = higher;
  }
  // The merge as a value: this layer overridden by a higher one.
  Nullable merged_with(const Nullable& higher) const {
    Nullable merged = *this;
    merged.override_with(higher);
    return merged;
  }

  bool operator==(const Nullable&) const = default;

 private:
  T m_value{};
  bool m_valid = false;
};

using NullBool = Nullable<bool>;
using NullInt = Nullable<std::int64_t>;
using NullString = Nullable<std::string>;
using NullDuration = Nullable<Duration>;

// Reads a nullable from JSON: null is unspecified; otherwise the value must have the right type
// (a boolean, an integral number, a text, or a duration as text or milliseconds). Defined for
// bool, std::int64_t, std::string and Duration.
template <typename T>
Result<Nullable<T>> nullable_from_json(const nlohmann::json& value);

template <>
Result<NullBool> nullable_from_json<bool>(const nlohmann::json& value);
template <>
Result<NullInt> nullable_from_json<std::int64_t>(const nlohmann::json& value);
template <>
Result<NullString> nullable_from_json<std::string>(const nlohmann::json& value);
template <>
Result<NullDuration> nullable_from_json<Duration>(const nlohmann::json& value);

}  // namespace vexa::base

// Writing only: an unspecified value is null and a duration is its text ("1m30s"). Reading has
// failures to report, so it goes through nullable_from_json rather than json::get.
template <typename T>
struct nlohmann::adl_serializer<vexa::base::Nullable<T>> {
  template <typename Json>
  static void to_json(Json& json, const vexa::base::Nullable<T>& nullable) {
    if (!nullable.valid()) {
      json = nullptr;
    } else if constexpr (std::is_same_v<T, vexa::base::Duration>) {
      json = vexa::base::format_duration(nullable.value());
    } else {
      json = nullable.value();
    }
  }
};
