#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "loader/url.h"

namespace vexa::loader {

// The message for a specifier that is neither a path nor a URL vexa can load.
std::string unresolvable_specifier_message(std::string_view specifier);

// Resolves an import specifier against the directory of the referring module. A path ("./x",
// "../x", "/x") is taken relative to `base`; anything else must be a file or https URL. A module
// loaded over https can never name a file URL. Touches no file system.
base::Result<Url> resolve(const Url& base, std::string_view specifier);

namespace detail {

enum class ResolveFailure : std::uint8_t { unresolvable, other };

// resolve(), telling an unrecognisable specifier apart from the other failures.
std::expected<Url, std::pair<ResolveFailure, base::Error>> resolve_specifier(const Url& base,
                                                                             std::string_view specifier);

}  // namespace detail
}  // namespace vexa::loader
