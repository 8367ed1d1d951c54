/*
 * Parses CIDR ranges, tests addresses against them and reads lists of them from JSON or
 * comma-separated text. IpNet::parse stores the network already masked, and contains relies on
 * that: it masks the candidate the same way and compares. Both list readers pass their entries
 * through blacklist_entry_from_text and stop at the first bad one, so a caller gets the whole list
 * or an error.
 */
#include "net/ip_net.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/message_format.h"
#include "net/option_text.h"

namespace vexa::net {
namespace {

// Clears every bit after the first prefix_length bits.
IpAddress mask_address(const IpAddress& address, int prefix_length) {
  const auto source = address.bytes();
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t index = 0; index < source.size(); ++index) {
    const int bits_kept = std::clamp(prefix_length - static_cast<int>(index) * 8, 0, 8);
    // The cast drops bits shifted above the byte: 4 kept bits give 0xff << 4 = 0xff0, stored as
    // 0xf0.
    const auto mask = static_cast<std::uint8_t>(bits_kept == 0 ? 0 : 0xff << (8 - bits_kept));
    bytes[index] = source[index] & mask;
  }
  if (address.is_v4()) return IpAddress::from_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  return IpAddress::from_v6(bytes);
}

}  // namespace

base::Result<IpNet> IpNet::parse(std::string_view text) {
  const auto invalid = [&] { return base::fail(base::format_message("invalid CIDR address: %s", text)); };
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return invalid();
  const auto address = IpAddress::parse(text.substr(0, slash));
  if (!address) return invalid();
  const auto prefix_text = text.substr(slash + 1);
  // Digits only: from_chars would take a sign, and a leading zero is refused like other CIDR readers do.
  if (prefix_text.empty() || prefix_text.size() > 3 ||
      prefix_text.find_first_not_of("0123456789") != prefix_text.npos ||
      (prefix_text.size() > 1 && prefix_text[0] == '0')) {
    return invalid();
  }
  int prefix_length = 0;
  // The result needs no check: one to three digits are certain here, and 999 fits an int.
  std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix_length);
  if (prefix_length > static_cast<int>(address->bytes().size()) * 8) return invalid();
  IpNet net;
  net.m_network = mask_address(*address, prefix_length);
  net.m_prefix_length = prefix_length;
  return net;
}

bool IpNet::contains(const IpAddress& address) const {
  IpAddress candidate = address;
  if (m_network.is_v4()) {
    candidate = address.unmapped();
    if (!candidate.is_v4()) return false;
  } else {
    candidate = address.mapped();
  }
  return mask_address(candidate, m_prefix_length) == m_network;
}

std::string IpNet::to_string() const { return m_network.to_string() + "/" + std::to_string(m_prefix_length); }

base::Result<IpNet> blacklist_entry_from_text(std::string_view text) {
  auto net = IpNet::parse(text);
  if (!net) return base::fail(base::format_message("failed to parse CIDR '%s': %w", text, net.error()));
  return net;
}

base::Result<std::optional<std::vector<IpNet>>> blacklist_from_json(const nlohmann::json& value) {
  // Null yields a success holding no list, while an empty array yields a success holding an empty
  // list.
  if (value.is_null()) return std::optional<std::vector<IpNet>>();
  auto texts = string_list_from_json(value, "blacklistIPs");
  if (!texts) return std::unexpected(std::move(texts.error()));
  std::vector<IpNet> nets;
  for (const auto& text : *texts) {
    auto net = blacklist_entry_from_text(text);
    if (!net) return std::unexpected(std::move(net.error()));
    nets.push_back(*net);
  }
  return std::optional<std::vector<IpNet>>(std::move(nets));
}

base::Result<std::vector<IpNet>> blacklist_from_text(std::string_view text) {
  std::vector<IpNet> nets;
  for (const auto& item : split_option_list(text)) {
    auto net = blacklist_entry_from_text(item);
    if (!net) return std::unexpected(std::move(net.error()));
    nets.push_back(*net);
  }
  return nets;
}

base::OrderedJson to_ordered_json(const IpNet& net) { return net.to_string(); }

}  // namespace vexa::net
