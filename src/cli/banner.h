#pragma once

#include <string>

#include "cli/global_state.h"

namespace vexa::cli {

enum class BannerColors : std::uint8_t { none, basic, true_color };

// The product's logo with the maker's name, five lines, coloured as asked.
std::string banner(BannerColors colors);
// No colours when NoColor is set or standard output is not a terminal; 24-bit when the terminal says so.
BannerColors banner_colors(const GlobalState& state);
// Prints the banner to standard output unless the run is quiet.
void print_banner(GlobalState& state);
// Prints plain text for the user to standard output, logging a failure.
void print_to_stdout(GlobalState& state, const std::string& text);

}  // namespace vexa::cli
