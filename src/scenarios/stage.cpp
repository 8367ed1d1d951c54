/*
 * Converts one ramping stage between its value, its command-line text and its JSON object. An
 * unset duration or target stays distinct from a zero one in both forms, which lets
 * validate_stages later tell a missing figure from a given one.
 */
#include "scenarios/stage.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/message_format.h"
#include "scenarios/strict_json_reader.h"

namespace vexa::scenarios {

base::Result<Stage> parse_stage(std::string_view text) {
  Stage stage;
  const auto colon = text.find(':');
  const std::string_view duration_text = text.substr(0, colon);
  // Without a colon the whole text is the duration and the target stays unset. For "30s:10:5" the
  // target part is "10:5", which is refused below because parsing stops at the second colon.
  const std::string_view target_text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (!duration_text.empty()) {
    base::Result<base::Duration> duration = base::parse_plain_duration(duration_text);
    if (!duration) return std::unexpected(std::move(duration.error()));
    stage.duration = base::NullDuration::of(*duration);
  }
  if (!target_text.empty()) {
    std::string_view digits = target_text;
    // std::from_chars accepts a minus but no plus, so one plus is dropped by hand; the size
    // comparison below then refuses "+-5".
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t target = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), target);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        (digits.size() != target_text.size() && digits.front() == '-')) {
      return base::fail(base::format_message("invalid stage target %q: not a base-10 integer", target_text));
    }
    stage.target = base::NullInt::of(target);
  }
  return stage;
}

std::string to_string(const Stage& stage) {
  std::string text = stage.duration.valid() ? base::format_duration(stage.duration.value()) : "";
  text += ':';
  if (stage.target.valid()) text += std::to_string(stage.target.value());
  return text;
}

nlohmann::json stage_to_json(const Stage& stage) {
  return nlohmann::json{{"duration", stage.duration}, {"target", stage.target}};
}

base::Result<Stage> stage_from_json(const nlohmann::json& value) {
  Stage stage;
  // A JSON null gives a stage with both fields unset, since the reader takes null as no keys.
  base::Status read = read_strict_object(value, {
                                                    nullable_field("duration", stage.duration),
                                                    nullable_field("target", stage.target),
                                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return stage;
}

}  // namespace vexa::scenarios
