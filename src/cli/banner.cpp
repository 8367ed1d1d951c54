/*
 * Builds the logo text in one of three colour styles and writes it, or other plain text, to
 * standard output. Printing the banner first picks the style from the flags and environment, then
 * wraps the logo in matching escape codes. Failed writes are logged and not returned to the
 * caller.
 */
#include "cli/banner.h"

#include <fmt/format.h>

namespace vexa::cli {

namespace {
constexpr std::string_view k_logo =
    "__      __                     \n"
    "\\ \\    / /___ __  __ __ _      \n"
    " \\ \\  / // -_)\\ \\/ // _` |     \n"
    "  \\ \\/ / \\___|/_/\\_\\\\__,_|     \n"
    "   \\__/                  Orlune";
}  // namespace

std::string banner(BannerColors colors) {
  switch (colors) {
    case BannerColors::none: return std::string(k_logo);
    case BannerColors::basic: return fmt::format("\x1b[33m{}\x1b[0m", k_logo);
    case BannerColors::true_color: return fmt::format("\x1b[38;2;255;103;29;1m{}\x1b[0m", k_logo);
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return std::string(k_logo);
}

BannerColors banner_colors(const GlobalState& state) {
  // Tested before the environment, so redirected output gets no escape codes even when COLORTERM
  // is "truecolor".
  if (state.flags.no_color || !state.stdout_writer->is_terminal()) return BannerColors::none;
  auto lookup = [&](const char* name) {
    auto found = state.environment.find(name);
    return found == state.environment.end() ? std::string() : found->second;
  };
  const std::string colorterm = lookup("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit" || lookup("ConEmuANSI") == "ON") return BannerColors::true_color;
  return BannerColors::basic;
}

void print_banner(GlobalState& state) {
  if (state.flags.quiet) return;
  if (!state.stdout_writer->write(fmt::format("\n{}\n\n", banner(banner_colors(state))))) {
    state.logger->warning("could not print vexa banner message to stdout: write failed");
  }
}

void print_to_stdout(GlobalState& state, const std::string& text) {
  if (!state.stdout_writer->write(text)) {
    state.logger->error(fmt::format("could not print '{}' to stdout: write failed", text));
  }
}

}  // namespace vexa::cli
